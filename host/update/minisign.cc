/*
 * Reads minisign public keys and checks minisign signatures with libsodium. Both entry points take
 * either the file text or its Base64, which file_text turns into plain text, and lines_of splits
 * into trimmed lines. Verification runs in a fixed order: file shape, then the signature's
 * algorithm and key id, then the Ed25519 signature over the data (or over its BLAKE2b digest),
 * then the global signature over that signature plus the trusted comment. It returns an empty
 * string on success, or one of the message constants naming the first check that failed.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quillbin {

namespace {

// 42 bytes in all: the key id is copied from offset 2 and the public key from offset 10.
constexpr size_t kKeyBytes = 2 + 8 + 32;        // algorithm, key id, Ed25519 public key
// 74 bytes in all: the key id sits at offset 2 and the Ed25519 signature at offset 10.
constexpr size_t kSignatureBytes = 2 + 8 + 64;  // algorithm, key id, Ed25519 signature
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Nothing legitimate comes near this: a signature file is four short lines.
constexpr size_t kMaxSignatureText = 8192;

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Every 4 Base64 characters give at most 3 bytes, plus 3 spare; a 56-character key line gets a
  // 45-byte buffer, of which 42 are used.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // CR and LF are skipped, and the decode only counts if it used the whole text, so trailing junk
  // is rejected.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

// Splits on LF and drops empty lines at the end only: "a\nb\n\n" gives "a" and "b", but an empty
// line in the middle stays and changes the count.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A minisign file given as itself or as its Base64 (how update descriptions carry it).
std::optional<std::string> file_text(std::string_view given) {
  while (!given.empty() && (given.back() == '\n' || given.back() == '\r' || given.back() == ' ')) given.remove_suffix(1);
  // Base64 input must also decode to text that starts with the untrusted comment; otherwise it is
  // not taken as a file at all.
  if (given.starts_with(kUntrusted)) return std::string(given);
  auto decoded = from_base64(given);
  if (!decoded) return std::nullopt;
  std::string text(decoded->begin(), decoded->end());
  if (!text.starts_with(kUntrusted)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<MinisignKey> read_minisign_key(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  std::string_view key_line = text;
  std::string file;
  // Text that is not a file is taken as the bare Base64 key line itself.
  if (auto whole = file_text(text)) {
    file = *whole;
    auto lines = lines_of(file);
    // A key file is the untrusted comment followed by the key line.
    if (lines.size() != 2) return std::nullopt;
    key_line = lines[1];
  }
  auto bytes = from_base64(trim_line_end(key_line));
  if (!bytes || bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  MinisignKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
  std::memcpy(key.public_key.data(), bytes->data() + 10, key.public_key.size());
  return key;
}

std::string verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data) {
  if (sodium_init() < 0) return std::string(kSignatureFailed);
  // Rejected before any decoding, so oversized input costs nothing.
  if (signature.size() > kMaxSignatureText) return std::string(kBadMinisignData);
  auto text = file_text(signature);
  if (!text) return std::string(kBadMinisignData);
  auto lines = lines_of(*text);
  // The untrusted comment, the signature, the trusted comment, then the global signature.
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted)) return std::string(kBadMinisignData);
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!sig || sig->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES) {
    return std::string(kBadMinisignData);
  }
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::string(kBadMinisignData);
  // A different key id is reported as kOtherKey before any signature is checked.
  if (std::memcmp(sig->data() + 2, key.id.data(), key.id.size()) != 0) return std::string(kOtherKey);

  const unsigned char* ed_signature = sig->data() + 10;
  bool good;
  if (prehashed) {
    // The "ED" form signs a 64-byte BLAKE2b digest of the data, not the data itself.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    good = crypto_sign_verify_detached(ed_signature, digest, sizeof digest, key.public_key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(ed_signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                       key.public_key.data()) == 0;
  }
  if (!good) return std::string(kSignatureFailed);

  // The trusted comment is signed together with the signature, so it can't be swapped.
  std::string_view comment = lines[2].substr(kTrusted.size());
  // The bytes signed globally are the 64-byte Ed25519 signature followed directly by the comment
  // text.
  std::vector<unsigned char> bound(ed_signature, ed_signature + crypto_sign_BYTES);
  bound.insert(bound.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), bound.data(), bound.size(), key.public_key.data()) != 0) {
    return std::string(kSignatureFailed);
  }
  // An empty string is the only result that means verified.
  return "";
}

}  // namespace quillbin
