// Strict UTF-8: the edges of every range, and each form the standard forbids.
#include <gtest/gtest.h>

#include "util/utf8.h"

namespace qb {
namespace {

TEST(Utf8, AcceptsEachRangeToItsEdgesAndNothingBeyond) {
  const char* valid[] = {
      "",
      "plain",
      "\xC2\x80",
      "\xDF\xBF",
      "\xE0\xA0\x80",
      "\xED\x9F\xBF",
      "\xEE\x80\x80",
      "\xEF\xBF\xBF",
      "\xF0\x90\x80\x80",
      "\xF4\x8F\xBF\xBF",
  };
  for (const char* text : valid) EXPECT_TRUE(is_valid_utf8(text)) << text;
  const char* invalid[] = {
      "\x80",              // a continuation byte alone
      "\xC1\xBF",          // overlong two-byte form
      "\xE0\x9F\xBF",      // overlong three-byte form
      "\xED\xA0\x80",      // surrogate U+D800
      "\xED\xBF\xBF",      // surrogate U+DFFF
      "\xF0\x8F\xBF\xBF",  // overlong four-byte form
      "\xF4\x90\x80\x80",  // U+110000
      "\xF5\x80\x80\x80",  // never a lead byte
      "\xE2\x82",          // cut short
      "a\xE2\x82z",        // cut short mid-text
      "\xFF",
  };
  for (const char* text : invalid) EXPECT_FALSE(is_valid_utf8(text)) << text;
}

}  // namespace
}  // namespace qb
