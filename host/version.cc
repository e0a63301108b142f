// The running version, compiled per program so that a test can build the same program as a
// newer release.
#include "product.h"

#ifndef QUILLBIN_VERSION
#error "QUILLBIN_VERSION must be defined by the build"
#endif

namespace quillbin {

std::string_view product_version() { return QUILLBIN_VERSION; }

}  // namespace quillbin
