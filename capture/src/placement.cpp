#include "placement.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace vandcap {

namespace {

uint32_t FrameAt(const uint8_t* audio, uint32_t frame) {
  uint32_t value;
  std::memcpy(&value, audio + std::size_t{frame} * kFrameBytes, sizeof value);
  return value;
}

// Whether `frames` frames agree at the two places.
bool SameFrames(const uint8_t* a, const uint8_t* b, uint32_t frames) {
  return std::memcmp(a, b, std::size_t{frames} * kFrameBytes) == 0;
}

// How many frames from the two places agree, up to `limit`.
uint32_t AgreeingFrames(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  constexpr uint32_t kBlock = 256;
  uint32_t k = 0;
  while (k + kBlock <= limit &&
         SameFrames(a + std::size_t{k} * kFrameBytes, b + std::size_t{k} * kFrameBytes, kBlock)) {
    k += kBlock;
  }
  while (k < limit && FrameAt(a, k) == FrameAt(b, k)) ++k;
  return k;
}

std::vector<uint32_t> FramesOf(const uint8_t* audio, uint32_t frames) {
  std::vector<uint32_t> out(frames);
  std::memcpy(out.data(), audio, std::size_t{frames} * kFrameBytes);
  return out;
}

// For each length k + 1 of a prefix of `p`, the length of its longest proper prefix that is also
// its suffix.
std::vector<uint32_t> PrefixFunction(std::span<const uint32_t> p) {
  std::vector<uint32_t> pi(p.size());
  for (std::size_t k = 1; k < p.size(); ++k) {
    uint32_t q = pi[k - 1];
    while (q > 0 && p[k] != p[q]) q = pi[q - 1];
    if (p[k] == p[q]) ++q;
    pi[k] = q;
  }
  return pi;
}

// The length of the longest prefix of `p` that ends `text`.
uint32_t MatchedAtEnd(std::span<const uint32_t> p, const std::vector<uint32_t>& pi, std::span<const uint32_t> text) {
  uint32_t q = 0;
  for (uint32_t frame : text) {
    if (q == p.size()) q = pi[q - 1];
    while (q > 0 && frame != p[q]) q = pi[q - 1];
    if (frame == p[q]) ++q;
  }
  return q;
}

// Calls `found` with the end (one past) of every place where `p` lies whole in `text`.
template <class Found>
void ForEachOccurrence(const std::vector<uint32_t>& p, const std::vector<uint32_t>& pi,
                       const std::vector<uint32_t>& text, Found found) {
  uint32_t q = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (q == p.size()) q = pi[q - 1];
    while (q > 0 && text[k] != p[q]) q = pi[q - 1];
    if (text[k] == p[q]) ++q;
    if (q == p.size()) found(k + 1);
  }
}

}  // namespace

std::optional<Placement> ResyncOverlap(const uint8_t* history, uint32_t history_frames, const uint8_t* reread,
                                       uint32_t reread_frames, uint32_t nominal_overlap) {
  const std::vector<uint32_t> h = FramesOf(history, history_frames);
  const std::vector<uint32_t> r = FramesOf(reread, reread_frames);
  const int64_t nominal = nominal_overlap;
  const int64_t lowest_overlap = nominal - kMaxReReadShift;
  const int64_t highest_overlap = nominal + kMaxReReadShift;

  // A shift puts the re-read's frame `overlap` (= nominal - shift) right after the history's
  // last frame. It fits when the re-read agrees with the history wherever both have frames.
  // Every shift the drive can land a re-read at is looked at, however little it compares: the
  // frames written must be the same under each of them. Overlaps up to the shorter of history
  // and re-read are the re-read's prefixes that end the history; a longer one than the history
  // (at the track's start) holds the history whole. Both kinds are found by string matching, in
  // time linear in the frames, however repetitive the audio.
  std::vector<uint32_t> overlaps;
  auto consider = [&](uint64_t overlap) {
    if (static_cast<int64_t>(overlap) >= lowest_overlap && static_cast<int64_t>(overlap) <= highest_overlap) {
      overlaps.push_back(static_cast<uint32_t>(overlap));
    }
  };
  // A placement that puts the re-read after the history, or wholly before what it shows, says
  // nothing about the new frames: where one of them fits, no new frame is certain.
  bool fits_without_new_frames = lowest_overlap < 0;
  if (lowest_overlap <= 0) consider(0);
  const auto reach = static_cast<std::size_t>(std::min<int64_t>(reread_frames, highest_overlap));
  const std::span<const uint32_t> head = std::span(r).first(reach);
  const std::span<const uint32_t> tail = std::span(h).last(std::min(h.size(), reach));
  const std::vector<uint32_t> reread_borders = PrefixFunction(head);
  for (uint32_t length = MatchedAtEnd(head, reread_borders, tail); length > 0; length = reread_borders[length - 1]) {
    consider(length);
  }
  if (history_frames < reread_frames && !h.empty()) {
    const std::vector<uint32_t> history_borders = PrefixFunction(h);
    ForEachOccurrence(h, history_borders, r, [&](uint64_t end) {
      if (end > history_frames) consider(end);
    });
  }
  for (int64_t overlap = std::max<int64_t>(reread_frames + 1, lowest_overlap);
       overlap <= highest_overlap && !fits_without_new_frames; ++overlap) {
    // The re-read ends before the history does: its frames from max(0, overlap - history) on
    // lie over the history's.
    const int64_t skip = std::max<int64_t>(0, overlap - int64_t{history_frames});
    const int64_t compared = int64_t{reread_frames} - skip;
    fits_without_new_frames =
        compared <= 0 ||
        SameFrames(reread + skip * kFrameBytes, history + (int64_t{history_frames} - overlap + skip) * kFrameBytes,
                   static_cast<uint32_t>(compared));
  }

  // The placement chosen compares at least a sector: the nearest to where asked; of two as near,
  // the one that compares more.
  std::sort(overlaps.begin(), overlaps.end());
  std::optional<uint32_t> chosen;
  for (uint32_t overlap : overlaps) {
    if (std::min(overlap, history_frames) < kFramesPerSector || overlap > reread_frames) continue;
    if (!chosen || std::abs(nominal - int64_t{overlap}) <= std::abs(nominal - int64_t{*chosen})) chosen = overlap;
  }
  if (!chosen) return std::nullopt;
  if (fits_without_new_frames) return Placement{static_cast<int32_t>(nominal - *chosen), 0};

  // The new frames that every fitting placement gives alike. When the fitting overlaps are one
  // unbroken range (digital silence), that is where every frame between the first and the last
  // placement's is the same: a walk over runs of equal frames.
  const uint32_t lowest = overlaps.front();
  const uint32_t longest = overlaps.back();
  uint32_t agreed = reread_frames - longest;
  if (longest - lowest + 1 == overlaps.size()) {
    std::vector<uint32_t> run_end(reread_frames);  // the frame after the run of equal frames
    for (uint32_t k = reread_frames; k-- > 0;) {
      run_end[k] = k + 1 < reread_frames && r[k] == r[k + 1] ? run_end[k + 1] : k + 1;
    }
    uint32_t t = 0;
    while (t < agreed && run_end[lowest + t] > longest + t) ++t;
    agreed = t;
  } else {
    // Placements farthest from the chosen one first: they tend to part soonest.
    std::vector<uint32_t> others = overlaps;
    std::sort(others.begin(), others.end(),
              [&](uint32_t a, uint32_t b) { return std::abs(int64_t{a} - *chosen) > std::abs(int64_t{b} - *chosen); });
    agreed = reread_frames - *chosen;
    for (uint32_t overlap : others) {
      if (agreed == 0) break;
      agreed = std::min(agreed, reread_frames - overlap);
      agreed = AgreeingFrames(reread + std::size_t{*chosen} * kFrameBytes, reread + std::size_t{overlap} * kFrameBytes,
                              agreed);
    }
  }
  return Placement{static_cast<int32_t>(nominal - *chosen), agreed};
}

}  // namespace vandcap
