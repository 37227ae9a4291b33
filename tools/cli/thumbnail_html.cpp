/*
 * Turns a detection result and its scenes' picture records into one HTML page whose check boxes
 * choose the cuts to save. thumbnail_page_html writes the head, a section per scene, then a JSON
 * block and the script that reads it. split_list supplies that block: it renders a format with
 * several cut lists and takes the outputs apart, so the browser joins text without knowing the
 * format. A scene's position in `scenes` ties the halves together, being both its box's data-scene
 * and the index of its piece in each list.
 */
#include "cli/thumbnail_html.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "cli/utf8_text.h"
#include "output_formats/frame_times.h"
#include "output_formats/json_line.h"
#include "output_formats/output_formats.h"

namespace tarnvel::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string caption(const PagePicture& picture) {
  // The two escaped bytes form one UTF-8 character, so escape_html later copies them whole instead
  // of replacing them.
  std::string text = "frame " + std::to_string(picture.frame) + " \xC2\xB7 ";
  text += picture.seconds ? timecode(*picture.seconds) : std::string("time unknown");
  return text;
}

void append_figure(std::string& page, const PagePicture& picture, std::string_view role) {
  // Stays empty when the picture has no time, which gives data-seconds="" while the caption says
  // "time unknown".
  char seconds[64] = "";
  if (picture.seconds) std::snprintf(seconds, sizeof seconds, "%.6f", *picture.seconds);
  page += "<figure class=\"";
  // `role` goes in unescaped, so it must be a plain class name; the callers pass "before" and
  // "first", which kStyle lays out.
  page += role;
  page += "\" data-frame=\"" + std::to_string(picture.frame) + "\" data-seconds=\"";
  page += seconds;
  page += "\">\n<img src=\"" + escape_html(picture.file) + "\" width=\"" +
          std::to_string(picture.width) + "\" height=\"" + std::to_string(picture.height) +
          "\" alt=\"frame " + std::to_string(picture.frame) + "\">\n<figcaption>" +
          escape_html(caption(picture)) + "</figcaption>\n</figure>\n";
}

// A list format as the page rebuilds it: the list of the kept cuts is `head`, their pieces
// joined by `separator`, then `tail`; the pieces are cut by cut what the renderer writes.
struct SplitList {
  // What the format writes both for no cut and for one cut up to the point where the two differ;
  // `tail` is the rest of the output for no cut.
  std::string head;
  std::string tail;
  std::string separator;
  // In the order of the scenes, since the script picks a piece by its box's data-scene.
  std::vector<std::string> pieces;  // one per scene on the page
};

// The formats the page saves, with the name of the button.
constexpr std::array<std::pair<OutputFormat, std::string_view>, 4> kPageLists{{
    {OutputFormat::Cuts, "cut list"},
    {OutputFormat::Keyframes, "keyframes"},
    {OutputFormat::Qpfile, "qpfile"},
    {OutputFormat::ForceKeyFrames, "force_key_frames"},
}};

// `text` with `head` before and `tail` after it taken off; nothing when it lacks either.
std::optional<std::string> between(std::string_view text, std::string_view head,
                                   std::string_view tail) {
  // The size test keeps head and tail from claiming the same characters: "[0]" starts with "[0"
  // and ends with "0]", but its 3 characters are fewer than 4, so there is no match.
  if (text.size() < head.size() + tail.size() || !text.starts_with(head) ||
      !text.ends_with(tail)) {
    return std::nullopt;
  }
  return std::string(text.substr(head.size(), text.size() - head.size() - tail.size()));
}

// The renderer's output for the cuts `frames` only.
std::optional<std::string> rendered_for(OutputFormat format, std::string_view input,
                                        DetectionResult& scratch,
                                        std::vector<std::uint64_t> frames) {
  // Only the cuts are replaced; everything else the renderer may read stays as in the detection
  // result, so one scratch copy serves all the renderings in any order.
  scratch.cut_frames = std::move(frames);
  auto rendered = render_output(format, input, scratch);
  if (!rendered) return std::nullopt;
  return std::move(*rendered);
}

// The format split from what it renders for no cut, for each cut alone and for one cut twice;
// nothing where it cannot render a cut (a frame without a time) or the pieces, joined, are not
// what it renders for all the scenes' cuts.
std::optional<SplitList> split_list(OutputFormat format, std::string_view input,
                                    const DetectionResult& result,
                                    std::span<const PageScene> scenes) {
  // scenes.front() below needs at least one scene.
  if (scenes.empty()) return std::nullopt;
  DetectionResult scratch = result;
  const std::optional<std::string> none = rendered_for(format, input, scratch, {});
  const std::uint64_t first = scenes.front().first.frame;
  const std::optional<std::string> one = rendered_for(format, input, scratch, {first});
  // Repeating the same cut reveals the separator even when the page has a single scene.
  const std::optional<std::string> twice = rendered_for(format, input, scratch, {first, first});
  if (!none || !one || !twice) return std::nullopt;
  SplitList list;
  // The outputs part where the cut is inserted. For a format that wrote "[]" for no cut and "[0]"
  // for cut 0, they differ at index 1, so head is "[" and tail is "]".
  const auto differs = std::ranges::mismatch(*none, *one);
  list.head = std::string(none->begin(), differs.in1);
  list.tail = std::string(differs.in1, none->end());
  std::vector<std::uint64_t> frames;
  for (const PageScene& scene : scenes) {
    const std::optional<std::string> alone =
        rendered_for(format, input, scratch, {scene.first.frame});
    // With head "[" and tail "]", "[0]" leaves the piece "0". A cut whose output lacks either end
    // makes the whole format unsplittable.
    const std::optional<std::string> piece =
        alone ? between(*alone, list.head, list.tail) : std::nullopt;
    if (!piece) return std::nullopt;
    list.pieces.push_back(*piece);
    frames.push_back(scene.first.frame);
  }
  // Takes the first piece off both ends as well, leaving what stands between two cuts: "[0,0]"
  // with head "[0" and tail "0]" gives ",". Where cuts simply follow one another the separator is
  // empty.
  const auto pair = between(*twice, list.head + list.pieces.front(), list.pieces.front() + list.tail);
  if (!pair) return std::nullopt;
  list.separator = *pair;
  std::string joined = list.head;
  for (std::size_t i = 0; i < list.pieces.size(); ++i) {
    joined += (i > 0 ? list.separator : std::string()) + list.pieces[i];
  }
  // The proof that joining pieces equals rendering: a format in which one cut's text depends on
  // its neighbours fails here. A failed rendering is an empty optional, which is unequal to any
  // string, so it ends the same way.
  if (rendered_for(format, input, scratch, std::move(frames)) != joined + list.tail) {
    return std::nullopt;
  }
  return list;
}

// The lists as json inside a script element: no "<" in it can close the element.
std::string page_lists_json(std::string_view input, const DetectionResult& result,
                            std::span<const PageScene> scenes) {
  nlohmann::ordered_json lists = nlohmann::ordered_json::array();
  for (const auto& [format, label] : kPageLists) {
    const std::optional<SplitList> list = split_list(format, input, result, scenes);
    // A format that cannot be split gets no entry and so no button; the others are still offered.
    if (!list) continue;
    nlohmann::ordered_json entry;
    entry["format"] = std::string(output_format_entry(format).name);
    entry["label"] = std::string(label);
    entry["file"] = output_file_name(input, format);
    entry["head"] = list->head;
    entry["separator"] = list->separator;
    entry["tail"] = list->tail;
    // The script reads these entries by key, so a renamed key must be renamed in kEditScript too.
    entry["pieces"] = list->pieces;
    lists.push_back(std::move(entry));
  }
  std::string text = json_line(lists);
  std::string escaped;
  // In JSON a "<" can occur only inside a string, where this escape stands for the same character.
  // JSON.parse restores it, so the saved file has the original text.
  for (char c : text) escaped += c == '<' ? std::string("\\u003c") : std::string(1, c);
  return escaped;
}

// Keeps the boxes' choice and saves the kept cuts: only filters the pieces and joins them.
constexpr std::string_view kEditScript = R"(<script>
(function () {
  const lists = JSON.parse(document.getElementById("cut-lists").textContent);
  const boxes = [...document.querySelectorAll("input.keep")];
  const kept = () => boxes.filter(box => box.checked).map(box => Number(box.dataset.scene));
  const edited = list =>
    list.head + kept().map(scene => list.pieces[scene]).join(list.separator) + list.tail;
  const controls = document.getElementById("edited-lists");
  const count = document.getElementById("kept-count");
  const show = () => { count.textContent = kept().length + " of " + boxes.length + " cuts kept"; };
  boxes.forEach(box => box.addEventListener("change", show));
  show();
  for (const list of lists) {
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.format = list.format;
    button.textContent = "Save the kept cuts as " + list.label;
    button.addEventListener("click", () => {
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([edited(list)], {type: "text/plain"}));
      link.download = list.file;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    });
    controls.append(button);
  }
})();
</script>
)";

// .first is pinned to the third column so that a scene without a .before figure still lines up
// with the rest.
constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:1em;background:#eee;color:#222}\n"
    "section{display:grid;grid-template-columns:6em 20.5em auto;align-items:end;gap:1em;"
    "margin:0 0 1em;padding:.5em;background:#fff}\n"
    ".first{grid-column:3}\n"
    "h2{font-size:1em;margin:0;min-width:6em}\n"
    "figure{margin:0}\n"
    "figcaption{font:.85em monospace}\n"
    ".before{opacity:.8}\n"
    ".keep{grid-column:1;font-size:.85em}\n"
    "#edited-lists button{margin:0 .5em .5em 0}\n";

}  // namespace

std::string escape_html(std::string_view text) {
  std::string escaped;
  // Only a first estimate: a single "&" grows to five bytes, and the string then reallocates as
  // needed.
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // The rest of the text is passed, not one character, because the length follows from the
      // lead byte and the bytes after it.
      const std::size_t length = utf8_sequence_length(text.substr(i));
      escaped += length == 0 ? kReplacement : text.substr(i, length);
      // A bad byte is skipped alone, so the next one gets its own chance. For E2 82 followed by
      // "A", both bytes become U+FFFD and the "A" is kept.
      i += length == 0 ? 1 : length;
      continue;
    }
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      // Tabs and line breaks count as control characters here, so the result has no raw line break
      // even when a file name does.
      default: escaped += (byte < 0x20 || byte == 0x7F) ? kReplacement : std::string_view(&c, 1);
    }
    ++i;
  }
  return escaped;
}

std::string thumbnail_page_html(std::string_view input, const DetectionResult& result,
                                std::span<const PageScene> scenes) {
  // There is one flag per decoded frame, so this is the number of frames and not of keyframes.
  const std::uint64_t frame_count = result.keyframe_flags.size();
  // Escaped once for both the title and the heading; the lists below take the raw `input`, since
  // they need the real file name.
  const std::string name = escape_html(input);
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>Scenes of " + name + "</title>\n<style>\n";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<h1>" + name + "</h1>\n<p>" +
          std::to_string(frame_count) + " frames, " + std::to_string(scenes.size()) +
          " scenes.</p>\n<div id=\"edited-lists\"><p id=\"kept-count\"></p></div>\n";
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    // People see scenes numbered from 1, while data-scene below keeps the index from 0: "Scene 1"
    // picks pieces[0].
    const std::string number = std::to_string(i + 1);
    page += "<section id=\"scene-" + number + "\">\n<h2>Scene " + number + "</h2>\n";
    // Absent for a scene that starts at frame 0.
    if (scenes[i].before) append_figure(page, *scenes[i].before, "before");
    append_figure(page, scenes[i].first, "first");
    page += "<label class=\"keep\"><input type=\"checkbox\" class=\"keep\" checked data-scene=\"" +
            std::to_string(i) + "\"> keep this cut</label>\n</section>\n";
  }
  // escape_html would be wrong here, because browsers do not decode character references inside a
  // script element; page_lists_json does its own escaping.
  page += "<script type=\"application/json\" id=\"cut-lists\">" +
          page_lists_json(input, result, scenes) + "</script>\n";
  // The script runs as soon as the browser reaches it, so the boxes, the edited-lists block and
  // the JSON must all stand before it.
  page += kEditScript;
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace tarnvel::cli
