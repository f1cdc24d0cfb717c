// The capture's WAV file and the track's audio on its way into it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture_engine.h"
#include "conversion.h"
#include "dos/dos.h"

namespace vandcap {

// DOS writes fewer bytes than asked when the disk is full, without an error code; this is the
// extended error DOS has for it.
inline constexpr uint16_t kErrorDiskFull = 39;
// The audio kept for placing re-reads (the OverlapBuffer): the last full chunk's worth written.
inline constexpr uint32_t kOverlapFrames = kChunkFrames;

// The capture's file through DOS; closed on every way out.
class WaveFile {
 public:
  explicit WaveFile(std::string path) : path_(std::move(path)) {
    Check(dos::CreateFile(path_, 0, handle_), CaptureFileError::Operation::kCreate);
    open_ = true;
  }
  ~WaveFile() {
    if (open_) (void)dos::CloseFile(handle_);
  }
  WaveFile(const WaveFile&) = delete;
  WaveFile& operator=(const WaveFile&) = delete;

  void Write(const void* data, uint32_t length) {
    uint32_t written = 0;
    Check(dos::WriteFile(handle_, {static_cast<const uint8_t*>(data), length}, written),
          CaptureFileError::Operation::kWrite);
    if (written != length) throw CaptureFileError(CaptureFileError::Operation::kWrite, kErrorDiskFull);
  }
  uint32_t Seek(int32_t offset, uint8_t origin) {
    uint32_t position = 0;
    Check(dos::SeekFile(handle_, offset, origin, position), CaptureFileError::Operation::kSeek);
    return position;
  }
  // Cuts the file at its current position (a DOS write of no bytes).
  void Cut() {
    uint32_t written = 0;
    Check(dos::WriteFile(handle_, {}, written), CaptureFileError::Operation::kWrite);
  }
  void Close() {
    open_ = false;
    Check(dos::CloseFile(handle_), CaptureFileError::Operation::kClose);
  }
  // Closes the file if it is open and deletes it; failures are of no further use here.
  void Remove() {
    if (open_) (void)dos::CloseFile(handle_);
    open_ = false;
    (void)dos::DeleteFile(path_);
  }

 private:
  static void Check(uint16_t error, CaptureFileError::Operation operation) {
    if (error != dos::kErrorNone) throw CaptureFileError(operation, error);
  }

  std::string path_;
  uint16_t handle_ = 0;
  bool open_ = false;
};

// The audio of the track as it goes into the file, in order: it keeps the last kOverlapFrames
// frames written in the OverlapBuffer for placing re-reads, and converts whole groups of frames, holding back the few
// that do not yet make a group, so that the file is the same however the reads cut the track.
class TrackWriter {
 public:
  TrackWriter(WaveFile& file, const CaptureRequest& request)
      : file_(file), request_(request), convert_(NeedsConversion(request)) {}

  const uint8_t* overlap() const { return overlap_buffer_.data() + (overlap_end_ - OverlapFrames()) * kFrameBytes; }
  uint32_t OverlapFrames() const { return std::min(overlap_end_, kOverlapFrames); }
  // Frames whose converted bytes are in the file.
  uint64_t frames_in_file() const { return frames_in_file_; }

  // The next `frames` frames of the track (at most a chunk).
  void Append(const uint8_t* audio, uint32_t frames) {
    Remember(audio, frames);
    if (!convert_ && held_ == 0) {
      file_.Write(audio, frames * kFrameBytes);
      frames_in_file_ += frames;
      return;
    }
    std::memcpy(staging_.data() + held_ * kFrameBytes, audio, std::size_t{frames} * kFrameBytes);
    const uint32_t total = held_ + frames;
    const uint32_t whole = total / kConversionGroup * kConversionGroup;
    Write(whole);
    held_ = total - whole;
    std::memmove(staging_.data(), staging_.data() + std::size_t{whole} * kFrameBytes, std::size_t{held_} * kFrameBytes);
  }
  // Writes the frames held back (only a capture that ended early has any). With none, nothing is
  // written: a DOS write of no bytes would cut the file at its position.
  void Flush() {
    if (held_ == 0) return;
    Write(held_);
    held_ = 0;
  }

 private:
  void Remember(const uint8_t* audio, uint32_t frames) {
    if (overlap_end_ + frames > 2 * kOverlapFrames) {
      // A full chunk alone makes the whole overlap: nothing older needs to stay.
      const uint32_t keep = frames >= kOverlapFrames ? 0 : OverlapFrames();
      std::memmove(overlap_buffer_.data(), overlap(), std::size_t{keep} * kFrameBytes);
      overlap_end_ = keep;
    }
    std::memcpy(overlap_buffer_.data() + std::size_t{overlap_end_} * kFrameBytes, audio,
                std::size_t{frames} * kFrameBytes);
    overlap_end_ += frames;
  }
  void Write(uint32_t frames) {
    auto bytes = static_cast<uint16_t>(frames * kFrameBytes);
    ConvertChunk(staging_.data(), bytes, request_);
    file_.Write(staging_.data(), bytes);
    frames_in_file_ += frames;
  }

  WaveFile& file_;
  const CaptureRequest& request_;
  const bool convert_;
  std::vector<uint8_t> overlap_buffer_ = std::vector<uint8_t>(2 * kOverlapFrames * kFrameBytes);
  uint32_t overlap_end_ = 0;
  std::vector<uint8_t> staging_ = std::vector<uint8_t>((kChunkFrames + kConversionGroup) * kFrameBytes);
  uint32_t held_ = 0;
  uint64_t frames_in_file_ = 0;
};

}  // namespace vandcap
