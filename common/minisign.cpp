/*
 * Verifies minisign keys and signatures with libsodium's Ed25519 and BLAKE2b. Text may arrive as
 * the file itself or as its Base64: file_text normalises both, lines_of splits the result, and
 * signature_lines demands four lines with the trusted comment third. read_signature decodes the
 * signature and global-signature lines and matches the key id. check then verifies the Ed25519
 * signature over the data (or over its 64-byte BLAKE2b hash for the prehashed form), and
 * afterwards the global signature that binds the trusted comment. The key-reading and verifying
 * entry points call sodium_init before any other libsodium work.
 */
#include "common/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quillbin::common {

namespace {

constexpr size_t kKeyBytes = 2 + 8 + 32;        // algorithm, key id, Ed25519 public key
constexpr size_t kSignatureBytes = 2 + 8 + 64;  // algorithm, key id, Ed25519 signature
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Nothing legitimate comes near this: a signature file is four short lines.
constexpr size_t kMaxSignatureText = 8192;

// Three bytes per four characters, plus slack, covers the longest decoding. CR and LF are skipped.
// The decode must consume every character, so junk after valid Base64 is refused rather than
// ignored.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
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

// Trailing empty lines are dropped so a final newline doesn't add an extra line. An empty line in
// the middle stays, though, and changes the count.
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
  while (!given.empty() && (given.back() == '\n' || given.back() == '\r' || given.back() == ' '))
    given.remove_suffix(1);
  // Raw text is recognised by its first line. Anything else must be Base64 whose decoding starts
  // the same way, so a Base64 key line on its own yields nullopt here.
  if (given.starts_with(kUntrusted)) return std::string(given);
  auto decoded = from_base64(given);
  if (!decoded) return std::nullopt;
  std::string text(decoded->begin(), decoded->end());
  if (!text.starts_with(kUntrusted)) return std::nullopt;
  return text;
}

// The four lines of a signature file, once their shape holds.
std::optional<std::vector<std::string>> signature_lines(std::string_view signature) {
  // The limit applies to the text as given, before any decoding, so oversized input never reaches
  // the Base64 decoder.
  if (signature.size() > kMaxSignatureText) return std::nullopt;
  auto text = file_text(signature);
  if (!text) return std::nullopt;
  auto lines = lines_of(*text);
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted)) return std::nullopt;
  return std::vector<std::string>(lines.begin(), lines.end());
}

// algorithm_id_ed25519 holds all 74 decoded bytes. The Ed25519 signature starts at offset 10,
// after the two algorithm bytes and the eight key-id bytes.
struct Signature {
  std::vector<unsigned char> algorithm_id_ed25519;  // algorithm, key id, Ed25519 signature
  std::vector<unsigned char> global;                // over the Ed25519 signature and the comment
  std::string comment;
  bool prehashed = false;
};

// The signature's parts, or why it can't be checked with `key`.
std::optional<Signature> read_signature(const MinisignKey& key, std::string_view text,
                                        std::string& refused) {
  // refused tracks the stage reached. It names bad data until the shape and algorithm pass, then
  // the other key until the key id matches, and is empty on success, so callers return it as is.
  refused = kBadMinisignData;
  auto lines = signature_lines(text);
  if (!lines) return std::nullopt;
  auto sig = from_base64((*lines)[1]);
  auto global = from_base64((*lines)[3]);
  if (!sig || sig->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES)
    return std::nullopt;
  // "ED" marks a signature over the data's BLAKE2b hash and "Ed" one over the raw bytes; any other
  // pair counts as bad data.
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::nullopt;
  refused = kOtherKey;
  if (std::memcmp(sig->data() + 2, key.id.data(), key.id.size()) != 0) return std::nullopt;
  refused.clear();
  return Signature{std::move(*sig), std::move(*global), (*lines)[2].substr(kTrusted.size()),
                   prehashed};
}

// "" when `signature` holds over `message` (the data, or its hash for the prehashed form).
std::string check(const MinisignKey& key, const Signature& signature, const unsigned char* message,
                  size_t length) {
  const unsigned char* ed_signature = signature.algorithm_id_ed25519.data() + 10;
  if (crypto_sign_verify_detached(ed_signature, message, length, key.public_key.data()) != 0) {
    return std::string(kSignatureFailed);
  }
  // The trusted comment is signed together with the signature, so it can't be swapped.
  std::vector<unsigned char> bound(ed_signature, ed_signature + crypto_sign_BYTES);
  // The global signature covers the 64 Ed25519 signature bytes followed by the comment as read,
  // without its "trusted comment: " prefix.
  bound.insert(bound.end(), signature.comment.begin(), signature.comment.end());
  if (crypto_sign_verify_detached(signature.global.data(), bound.data(), bound.size(),
                                  key.public_key.data()) != 0) {
    return std::string(kSignatureFailed);
  }
  return "";
}

}  // namespace

std::optional<MinisignKey> read_minisign_key(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  std::string_view key_line = text;
  std::string file;
  // For a whole .pub file, `file` holds the decoded text and must outlive key_line, which points
  // into it. Otherwise key_line stays the given text, read as the key line alone.
  if (auto whole = file_text(text)) {
    file = *whole;
    auto lines = lines_of(file);
    if (lines.size() != 2) return std::nullopt;
    key_line = lines[1];
  }
  auto bytes = from_base64(trim_line_end(key_line));
  // A key is 42 bytes: "Ed", eight id bytes, then the 32-byte public key copied below.
  if (!bytes || bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::nullopt;
  MinisignKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
  std::memcpy(key.public_key.data(), bytes->data() + 10, key.public_key.size());
  return key;
}

std::optional<std::string> minisign_trusted_comment(std::string_view signature) {
  auto lines = signature_lines(signature);
  if (!lines) return std::nullopt;
  return (*lines)[2].substr(kTrusted.size());
}

std::string verify_minisign(const MinisignKey& key, std::string_view signature,
                            std::string_view data) {
  if (sodium_init() < 0) return std::string(kSignatureFailed);
  std::string refused;
  auto read = read_signature(key, signature, refused);
  if (!read) return refused;
  auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!read->prehashed) return check(key, *read, bytes, data.size());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  // This is an unkeyed hash with 64-byte output, matching the digest that verify_minisign_pieces
  // builds piece by piece.
  crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
  return check(key, *read, digest, sizeof digest);
}

std::string verify_minisign_pieces(const MinisignKey& key, std::string_view signature,
                                   const std::function<std::string_view()>& next_piece) {
  if (sodium_init() < 0) return std::string(kSignatureFailed);
  std::string refused;
  auto read = read_signature(key, signature, refused);
  if (!read) return refused;
  if (!read->prehashed) {
    // The legacy form signs the bytes themselves, so they must be held whole.
    std::string data;
    // The first empty piece ends the data, so any pieces after an empty one are never read.
    for (auto piece = next_piece(); !piece.empty(); piece = next_piece()) data.append(piece);
    return check(key, *read, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }
  crypto_generichash_state state;
  // This uses the same unkeyed 64-byte BLAKE2b as verify_minisign, so both routes hand check the
  // same digest for the same bytes.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  for (auto piece = next_piece(); !piece.empty(); piece = next_piece()) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
  }
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return check(key, *read, digest, sizeof digest);
}

}  // namespace quillbin::common
