// The service's short legal pages: what it stores and who handles it.
#pragma once

#include <string>
#include <vector>

namespace qb {

struct LegalText {
  std::string path;  // "/privacy"
  std::string title;
  std::string html;  // the body, already markup
};

const std::vector<LegalText>& legal_texts();

}  // namespace qb
