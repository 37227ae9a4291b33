#include "cli/thumbnail_html.h"

#include <cstdio>

#include "cli/utf8_text.h"
#include "output_formats/frame_times.h"

namespace tarnvel::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string caption(const PagePicture& picture) {
  std::string text = "frame " + std::to_string(picture.frame) + " \xC2\xB7 ";
  text += picture.seconds ? timecode(*picture.seconds) : std::string("time unknown");
  return text;
}

void append_figure(std::string& page, const PagePicture& picture, std::string_view role) {
  char seconds[64] = "";
  if (picture.seconds) std::snprintf(seconds, sizeof seconds, "%.6f", *picture.seconds);
  page += "<figure class=\"";
  page += role;
  page += "\" data-frame=\"" + std::to_string(picture.frame) + "\" data-seconds=\"";
  page += seconds;
  page += "\">\n<img src=\"" + escape_html(picture.file) + "\" width=\"" +
          std::to_string(picture.width) + "\" height=\"" + std::to_string(picture.height) +
          "\" alt=\"frame " + std::to_string(picture.frame) + "\">\n<figcaption>" +
          escape_html(caption(picture)) + "</figcaption>\n</figure>\n";
}

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:1em;background:#eee;color:#222}\n"
    "section{display:grid;grid-template-columns:6em 20.5em auto;align-items:end;gap:1em;"
    "margin:0 0 1em;padding:.5em;background:#fff}\n"
    ".first{grid-column:3}\n"
    "h2{font-size:1em;margin:0;min-width:6em}\n"
    "figure{margin:0}\n"
    "figcaption{font:.85em monospace}\n"
    ".before{opacity:.8}\n";

}  // namespace

std::string escape_html(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      escaped += length == 0 ? kReplacement : text.substr(i, length);
      i += length == 0 ? 1 : length;
      continue;
    }
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += (byte < 0x20 || byte == 0x7F) ? kReplacement : std::string_view(&c, 1);
    }
    ++i;
  }
  return escaped;
}

std::string thumbnail_page_html(std::string_view input, std::uint64_t frame_count,
                                std::span<const PageScene> scenes) {
  const std::string name = escape_html(input);
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>Scenes of " + name + "</title>\n<style>\n";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<h1>" + name + "</h1>\n<p>" +
          std::to_string(frame_count) + " frames, " + std::to_string(scenes.size()) +
          " scenes.</p>\n";
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    page += "<section id=\"scene-" + number + "\">\n<h2>Scene " + number + "</h2>\n";
    if (scenes[i].before) append_figure(page, *scenes[i].before, "before");
    append_figure(page, scenes[i].first, "first");
    page += "</section>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace tarnvel::cli
