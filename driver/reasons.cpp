#include "driver/reasons.h"

#include <cstdio>
#include <cstring>

#include "drive/discovery.h"

namespace ternavox {
namespace {

// Length of at most width characters of src without their trailing blanks.
std::size_t TrimmedLength(const char* src, std::size_t width) {
  std::size_t n = strnlen(src, width);
  while (n > 0 && src[n - 1] == ' ') --n;
  return n;
}

}  // namespace

void SelectedModel(char* buf, std::size_t size) {
  const char* vendor = InquiryString + kIdVendorOffset;
  const char* product = InquiryString + kIdProductOffset;
  const int v = static_cast<int>(TrimmedLength(vendor, kIdVendorLength));
  const int p = static_cast<int>(TrimmedLength(product, kIdProductLength));
  snprintf(buf, size, "%.*s%s%.*s", v, vendor, v > 0 && p > 0 ? " " : "", p, product);
}

}  // namespace ternavox
