// The shape of a contact a person leaves for being told something later: an e-mail address or a
// telephone number. Only the shape is checked (nothing is sent), so that a slip such as a name
// or a sentence is caught while the person is still there to mend it.
#pragma once

#include <string_view>

namespace qb {

// True for "local@domain.tld" (no spaces, one "@", a dotted domain whose last part has at least
// two characters) or a telephone number (an optional leading "+", then 7 to 15 digits, which
// spaces, "-", ".", "(" and ")" may separate). The caller trims surrounding white space first.
bool is_contact_shape(std::string_view text);

}  // namespace qb
