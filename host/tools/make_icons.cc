// Draws the program's packaging icons into a folder (run once; the results are kept in git):
//   make_icons host/icons
// The product mark, light, on a dark rounded square: 32x32.png (also the window icon),
// 128x128.png, 128x128@2x.png, icon.ico and icon.icns (both holding PNG images).
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kMarkBox = 512;  // the mark's view box is 0 0 512 512
constexpr double kDarkR = 0x17 / 255.0, kDarkG = 0x17 / 255.0, kDarkB = 0x1a / 255.0;
constexpr double kLight = 0xf4 / 255.0;

// A cartridge with a window and four contacts (filled even-odd), and the text caret inside.
struct Rect {
  double x0, y0, x1, y1;
};
constexpr Rect kHoles[] = {{136, 112, 376, 312},
                           {144, 400, 176, 456},
                           {200, 400, 232, 456},
                           {256, 400, 288, 456},
                           {312, 400, 344, 456}};
constexpr Rect kCaret = {176, 152, 200, 272};

void rect_path(cairo_t* cr, const Rect& r) {
  cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
}

void rounded_square(cairo_t* cr, double size, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

std::vector<unsigned char> draw_png(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  rounded_square(cr, size, size * 0.22);
  cairo_set_source_rgb(cr, kDarkR, kDarkG, kDarkB);
  cairo_fill(cr);

  // The mark spans 80..432 x 56..456; centre it and let it take about two thirds of the square.
  double scale = size * 0.66 / kMarkBox;
  cairo_translate(cr, size / 2.0, size / 2.0);
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, -256, -256);
  cairo_set_source_rgb(cr, kLight, kLight, kLight);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_move_to(cr, 80, 56);
  cairo_line_to(cr, 368, 56);
  cairo_line_to(cr, 432, 120);
  cairo_line_to(cr, 432, 456);
  cairo_line_to(cr, 80, 456);
  cairo_close_path(cr);
  for (const Rect& hole : kHoles) rect_path(cr, hole);
  cairo_fill(cr);
  rect_path(cr, kCaret);
  cairo_fill(cr);

  std::vector<unsigned char> png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<unsigned char>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return png;
}

void put_le(std::vector<unsigned char>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back((value >> (8 * i)) & 0xff);
}

void put_be32(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back((value >> (8 * i)) & 0xff);
}

// ICO: a directory of images, each a whole PNG file (allowed since Windows Vista).
std::vector<unsigned char> make_ico(
    const std::vector<std::pair<int, std::vector<unsigned char>>>& images) {
  std::vector<unsigned char> out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);
  put_le(out, images.size(), 2);
  uint32_t offset = 6 + 16 * images.size();
  for (const auto& [size, png] : images) {
    out.push_back(size >= 256 ? 0 : size);
    out.push_back(size >= 256 ? 0 : size);
    out.push_back(0);
    out.push_back(0);
    put_le(out, 1, 2);
    put_le(out, 32, 2);
    put_le(out, png.size(), 4);
    put_le(out, offset, 4);
    offset += png.size();
  }
  for (const auto& image : images) out.insert(out.end(), image.second.begin(), image.second.end());
  return out;
}

// ICNS: "icns", total length, then (type, length, PNG) records, all lengths big-endian.
std::vector<unsigned char> make_icns(
    const std::vector<std::pair<std::string, std::vector<unsigned char>>>& images) {
  std::vector<unsigned char> body;
  for (const auto& [type, png] : images) {
    body.insert(body.end(), type.begin(), type.end());
    put_be32(body, png.size() + 8);
    body.insert(body.end(), png.begin(), png.end());
  }
  std::vector<unsigned char> out = {'i', 'c', 'n', 's'};
  put_be32(out, body.size() + 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool save(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons FOLDER\n");
    return 2;
  }
  std::string dir = argv[1];
  auto png32 = draw_png(32), png64 = draw_png(64), png128 = draw_png(128), png256 = draw_png(256);
  auto png16 = draw_png(16), png48 = draw_png(48), png512 = draw_png(512);
  bool ok =
      save(dir + "/32x32.png", png32) && save(dir + "/128x128.png", png128) &&
      save(dir + "/128x128@2x.png", png256) &&
      save(dir + "/icon.ico", make_ico({{16, png16}, {32, png32}, {48, png48}, {256, png256}})) &&
      save(dir + "/icon.icns", make_icns({{"ic11", png32},
                                          {"ic12", png64},
                                          {"ic07", png128},
                                          {"ic13", png256},
                                          {"ic08", png256},
                                          {"ic09", png512}}));
  if (!ok) {
    std::fprintf(stderr, "make_icons: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
