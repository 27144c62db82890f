/*
 * BeginProgress decides whether to draw at all and sets the first drawing one second after the
 * start; each later TellProgress draws ProgressText, with the cut label, once that moment has
 * passed and pushes the next one kRedrawMs on; EndProgress clears a drawn line and turns further
 * calls off. All state lives in the caller's Progress, so calls go Begin, any number of Tell, then
 * End.
 */
#include "platform/progress.h"

#include <cstdio>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr uint64_t kQuietMs = 1000;   // work shorter than this shows nothing
constexpr uint64_t kRedrawMs = 250;   // between two drawings
constexpr size_t kLabelBytes = 28;    // so that the whole line stays within 80 columns

// The last characters of `label` that fit kLabelBytes, cut at a character's
// start in the encoding standard error is written in.
std::string CutLabel(const std::string& label) {
  if (label.size() <= kLabelBytes) return label;
  bool utf8 = WritesUtf8(StandardStream::kError);
  size_t from = 0;
  for (size_t at = 0; at < label.size();) {
    // Stops at the first character start whose remaining bytes fit beside "...": a 40-byte ASCII
    // label stops at byte 15, giving "..." and 25 bytes, 28 in all.
    if (label.size() - at <= kLabelBytes - 3) {
      from = at;
      break;
    }
    unsigned char byte = static_cast<unsigned char>(label[at]);
    size_t length = 1;
    if (utf8) {
      uint32_t code = 0;
      length = DecodeUtf8(reinterpret_cast<const uint8_t*>(label.data()) + at, label.size() - at,
                          &code);
      // An undecodable byte counts alone, so the walk always moves on.
      if (length == 0) length = 1;
    } else if (IsLeadByte(byte) && at + 1 < label.size()) {
      length = 2;
    }
    at += length;
    from = at;
  }
  return "..." + label.substr(from);
}

// Below one GiB sizes are shown in MiB, so 512 KiB reads 0.5 MiB.
std::string Size(double bytes) {
  char text[32];
  if (bytes >= 1024.0 * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * 1024 * 1024));
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
  }
  return text;
}

}  // namespace

std::string ProgressText(uint64_t done, uint64_t total, uint64_t elapsed_ms) {
  if (done > total) done = total;
  // An empty total counts as all done, and the division by zero is never reached.
  unsigned share = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
  double seconds = elapsed_ms / 1000.0;
  double rate = seconds > 0 ? done / seconds : 0;
  char text[128];
  std::snprintf(text, sizeof text, "%3u%%  %s of %s  %s/s", share, Size(done).c_str(),
                Size(total).c_str(), Size(rate).c_str());
  std::string line = text;
  if (rate > 0 && done < total) {
    // Rounded to whole seconds: 150 MiB left at 25 MiB/s gives 6 s.
    uint64_t left = static_cast<uint64_t>((total - done) / rate + 0.5);
    // 3725 s reads as 1 h 02 min, the seconds dropped.
    if (left >= 3600) {
      std::snprintf(text, sizeof text, "  %llu h %02llu min left",
                    static_cast<unsigned long long>(left / 3600),
                    static_cast<unsigned long long>(left / 60 % 60));
    } else if (left >= 60) {
      std::snprintf(text, sizeof text, "  %llu min %02llu s left",
                    static_cast<unsigned long long>(left / 60),
                    static_cast<unsigned long long>(left % 60));
    } else {
      std::snprintf(text, sizeof text, "  %llu s left", static_cast<unsigned long long>(left));
    }
    line += text;
  }
  return line;
}

void BeginProgress(Progress* progress, bool enabled, const std::string& label, uint64_t total) {
  progress->enabled = enabled && StreamIsTerminal(StandardStream::kError);
  progress->shown = false;
  if (!progress->enabled) return;
  progress->label = CutLabel(label);
  progress->total = total;
  progress->start_ms = MonotonicMilliseconds();
  progress->next_ms = progress->start_ms + kQuietMs;
}

void TellProgress(Progress* progress, uint64_t done) {
  if (!progress->enabled) return;
  uint64_t now = MonotonicMilliseconds();
  // Nothing is drawn in the first second, nor within kRedrawMs of the last drawing.
  if (now < progress->next_ms) return;
  progress->next_ms = now + kRedrawMs;
  std::string text = ProgressText(done, progress->total, now - progress->start_ms);
  ShowProgress(progress->label.empty() ? text : progress->label + "  " + text);
  progress->shown = true;
}

void EndProgress(Progress* progress) {
  if (progress->shown) ClearProgress();
  progress->shown = false;
  progress->enabled = false;
}
