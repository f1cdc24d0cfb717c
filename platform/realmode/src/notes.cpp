#include "realmode/notes.h"

namespace realmode {

namespace {

// Never destroyed: objects that end at exit (an attached machine) may still clear it then.
std::function<void(const std::string&)>& Sink() {
  static auto* sink = new std::function<void(const std::string&)>;
  return *sink;
}

}  // namespace

void Note(const std::string& text) {
  if (Sink()) Sink()(text);
}

void SetNoteSink(std::function<void(const std::string&)> sink) { Sink() = std::move(sink); }

}  // namespace realmode
