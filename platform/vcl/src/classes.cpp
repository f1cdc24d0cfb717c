/*
 * Implements component ownership and the string list. An owner keeps the components it owns in a
 * list; a new component joins its owner's list and takes on the owner's loading state, and a
 * destroyed one first deletes what it owns, last first, and then leaves its owner's list.
 * EndLoading clears the loading flag across a whole ownership tree before calling Loaded on each
 * component that was loading. String lists keep bounds-checked lines, call OnChange after each
 * change and remember the line break style of the file they were loaded from.
 */
#include "vcl/classes.h"

#include <algorithm>

#include "dos/control.h"

namespace vcl {

// ---- Components --------------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) {
    owner_->components_.push_back(this);
    // A component made while its owner is loading starts loading too, so the owner's EndLoading
    // later reaches it and calls its Loaded.
    if (owner_->Loading()) state_ |= csLoading;
  }
}

TComponent::~TComponent() {
  state_ |= csDestroying;
  DestroyComponents();
  if (owner_ != nullptr) std::erase(owner_->components_, this);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    // The owner is cleared before the delete, so the child's destructor skips erasing itself from
    // a list it has already been popped from.
    last->owner_ = nullptr;
    components_.pop_back();
    delete last;
  }
}

void TComponent::BeginLoading() { state_ |= csLoading; }

namespace {
// Pre-order walk that collects `c` and every component owned below it, at any depth, that is still
// loading.
void CollectLoading(TComponent* c, std::vector<TComponent*>& loaded) {
  if (c->Loading()) loaded.push_back(c);
  for (TComponent* owned : c->Components()) CollectLoading(owned, loaded);
}
}  // namespace

void TComponent::EndLoading() {
  std::vector<TComponent*> loaded;
  CollectLoading(this, loaded);
  // Every flag is cleared before any Loaded runs, so a Loaded that touches another component of
  // the same tree finds it no longer loading.
  for (TComponent* c : loaded) c->state_ &= static_cast<TComponentState>(~csLoading);
  for (TComponent* c : loaded) c->Loaded();
}

// ---- String lists ------------------------------------------------------------------------------

void TStringList::CheckIndex(int index, int limit) const {
  // `limit` is the largest valid index: Count() - 1 for access and Count() for Insert, which may
  // append. On an empty list Strings(0) checks 0 > -1 and throws.
  if (index < 0 || index > limit) throw EStringListError("List index out of bounds");
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index, Count() - 1);
  return lines_[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int index, std::string value) {
  CheckIndex(index, Count() - 1);
  lines_[static_cast<size_t>(index)] = std::move(value);
  Changed();
}

int TStringList::Add(std::string value) {
  lines_.push_back(std::move(value));
  Changed();
  return Count() - 1;
}

void TStringList::Insert(int index, std::string value) {
  CheckIndex(index, Count());
  lines_.insert(lines_.begin() + index, std::move(value));
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count() - 1);
  lines_.erase(lines_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list does not call OnChange.
  if (lines_.empty()) return;
  lines_.clear();
  Changed();
}

int TStringList::IndexOf(std::string_view value) const {
  auto it = std::find(lines_.begin(), lines_.end(), value);
  return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
}

void TStringList::Assign(const TStringList& other) { Assign(other.lines_); }

void TStringList::Assign(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  Changed();
}

std::string TStringList::Text() const {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    text += lines_[i];
    // For example, lines {"a", "b"} with "\r\n" give "a\r\nb\r\n" when a trailing break is kept,
    // and "a\r\nb" when not.
    if (i + 1 < lines_.size() || trailing_line_break_) text += line_break_;
  }
  return text;
}

void TStringList::SetText(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\nb\n" splits into {"a", "b"}: a final break adds no empty line, "" gives no lines, and a
  // '\r' is dropped only directly before '\n'.
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = lf + 1;
  }
  Assign(std::move(lines));
}

void TStringList::LoadFromFile(std::string_view dos_path) {
  std::string contents;
  if (dos::control::ReadWholeFile(dos_path, contents) != 0)
    throw EFOpenError("Cannot open file " + std::string(dos_path));
  SetText(contents);
  const size_t line_ends = static_cast<size_t>(std::count(contents.begin(), contents.end(), '\n'));
  // A bare LF is kept only if the file has at least one '\n' and no "\r\n" anywhere; any other
  // file, including one with no breaks, is written back with CRLF.
  const bool bare_lf_only = line_ends > 0 && contents.find("\r\n") == std::string::npos;
  line_break_ = bare_lf_only ? "\n" : "\r\n";
  trailing_line_break_ = contents.empty() || contents.back() == '\n';
}

void TStringList::SaveToFile(std::string_view dos_path) const {
  if (dos::control::ReplaceWholeFile(dos_path, Text()) != 0)
    throw EFCreateError("Cannot create file " + std::string(dos_path));
}

void TStringList::Changed() {
  if (OnChange) OnChange();
}

}  // namespace vcl
