/*
 * Turns an update check's HTTP status and JSON body into an UpdateAnswer: no offer and no error
 * when there is no update, no offer with one of the header's error texts when the answer is bad,
 * or else an offer. The version is compared before any other field is read, so an answer that
 * isn't newer needs no url or signature. The url and signature come from the top level, or from
 * the first `platforms` entry that this program names.
 */
#include "update/update_answer.h"

#include <nlohmann/json.hpp>

namespace quillbin {

namespace {

using json = nlohmann::json;
using common::compare_semver;
using common::parse_semver;

UpdateAnswer failed(std::string_view why) { return {std::nullopt, std::string(why)}; }

// Missing fields and non-string fields both read as nothing.
std::optional<std::string> text_field(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

UpdateAnswer read_update_answer(unsigned status, std::string_view body,
                                const common::SemVer& current,
                                const std::vector<std::string>& platforms) {
  if (status == 204) return {};
  if (status < 200 || status > 299) return failed(kNoReleaseJson);
  // Parsing without exceptions: bad JSON comes back discarded instead of throwing.
  json answer = json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return failed(kNoReleaseJson);
  auto version_text = text_field(answer, "version");
  auto version = version_text ? parse_semver(*version_text) : std::nullopt;
  if (!version) return failed(kNoReleaseJson);
  if (compare_semver(*version, current) <= 0) return {};

  UpdateOffer offer;
  offer.version = *version_text;
  // For example, "v1.4.0" is offered as "1.4.0".
  if (offer.version.starts_with('v')) offer.version.erase(0, 1);
  offer.notes = text_field(answer, "notes");
  offer.pub_date = text_field(answer, "pub_date");
  const json* source = &answer;
  if (auto listed = answer.find("platforms"); listed != answer.end()) {
    if (!listed->is_object()) return failed(kNoReleaseJson);
    source = nullptr;
    for (const auto& name : platforms) {
      auto mine = listed->find(name);
      if (mine != listed->end() && mine->is_object()) {
        source = &*mine;
        break;
      }
    }
    if (!source) return failed(kNoUrl);
  }
  auto url = text_field(*source, "url");
  if (!url || url->empty()) return failed(kNoUrl);
  auto signature = text_field(*source, "signature");
  if (!signature || signature->empty()) return failed(kNoSignature);
  offer.url = *url;
  offer.signature = *signature;
  return {std::move(offer), ""};
}

}  // namespace quillbin
