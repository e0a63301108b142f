/*
 * Accepts text shaped as an e-mail address or a telephone number, trying the e-mail shape first.
 */
#include "util/contact_shape.h"

namespace qb {
namespace {

bool is_email_shape(std::string_view text) {
  auto at = text.find('@');
  if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos)
    return false;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) <= ' ') return false;
  }
  std::string_view domain = text.substr(at + 1);
  auto last_dot = domain.rfind('.');
  if (last_dot == std::string_view::npos || last_dot == 0 || domain.size() - last_dot < 3)
    return false;
  // front() catches a leading dot that isn't the last one, as in ".b.com".
  return domain.find("..") == std::string_view::npos && domain.front() != '.';
}

bool is_phone_shape(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int digits = 0;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') ++digits;
    else if (ch != ' ' && ch != '-' && ch != '.' && ch != '(' && ch != ')') return false;
  }
  return digits >= 7 && digits <= 15;
}

}  // namespace

bool is_contact_shape(std::string_view text) {
  return is_email_shape(text) || is_phone_shape(text);
}

}  // namespace qb
