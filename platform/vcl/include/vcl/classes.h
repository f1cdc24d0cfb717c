// The class library's base classes: objects and components with owners and a loading state,
// the library's exceptions, events, and the string list.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// An event with the object that raised it.
using TNotifyEvent = std::function<void(TObject* sender)>;

// ---- Exceptions --------------------------------------------------------------------------------

// The library's exception: a message for the application's standard error report.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message), Message(message) {}
  std::string Message;
};
class EStreamError : public Exception {
  using Exception::Exception;
};
class EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  using EStreamError::EStreamError;
};
class EStringListError : public Exception {
  using Exception::Exception;
};
class EOutOfResources : public Exception {
  using Exception::Exception;
};
class EInvalidOperation : public Exception {
  using Exception::Exception;
};

// ---- Components --------------------------------------------------------------------------------

enum TComponentStateFlag : uint8_t { csLoading = 1, csDestroying = 2 };
using TComponentState = uint8_t;

// A component belongs to its owner, which destroys it. Components created for an owner that is
// being loaded (a form being built) are loading too until the owner's loading ends, when each
// gets Loaded().
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponentState ComponentState() const { return state_; }
  bool Loading() const { return (state_ & csLoading) != 0; }

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  // Loading state: properties set while loading take effect without events; EndLoading clears
  // the state of this component and of every component it owns and calls their Loaded().
  void BeginLoading();
  void EndLoading();

 protected:
  virtual void Loaded() {}
  // Destroys the owned components now (last created first).
  void DestroyComponents();

 private:
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  TComponentState state_ = 0;
  std::string name_;
  int tag_ = 0;
};

// ---- String lists ------------------------------------------------------------------------------

// An unsorted list of strings that keeps duplicates. Index errors raise EStringListError.
class TStringList : public TObject {
 public:
  TStringList() = default;
  explicit TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& Strings(int index) const;
  void SetStrings(int index, std::string value);
  const std::string& operator[](int index) const { return Strings(index); }
  const std::vector<std::string>& Lines() const { return lines_; }

  int Add(std::string value);
  void Insert(int index, std::string value);
  void Delete(int index);
  void Clear();
  int IndexOf(std::string_view value) const;  // exact comparison; -1 when absent
  void Assign(const TStringList& other);
  void Assign(std::vector<std::string> lines);
  void Assign(std::initializer_list<std::string> lines) { Assign(std::vector<std::string>(lines)); }

  // The lines joined, each followed by LineBreak (the last one only with TrailingLineBreak).
  // Setting splits at CR LF or LF; a final line without a line end counts, an empty text gives
  // no line.
  std::string Text() const;
  void SetText(std::string_view text);

  // The line end written between lines: CR LF unless a loaded file ended every line with LF alone.
  const std::string& LineBreak() const { return line_break_; }
  void SetLineBreak(std::string value) { line_break_ = std::move(value); }
  // Whether the last line is followed by a line end too; false after loading a file whose last
  // line has none.
  bool TrailingLineBreak() const { return trailing_line_break_; }
  void SetTrailingLineBreak(bool value) { trailing_line_break_ = value; }

  // The whole file at a DOS path: EFOpenError "Cannot open file %s" when it cannot be read,
  // EFCreateError "Cannot create file %s" when it cannot be written. Loading takes over the
  // file's line ends, so that saving writes them back as they were. Saving replaces the old
  // file only once the new contents are complete.
  void LoadFromFile(std::string_view dos_path);
  void SaveToFile(std::string_view dos_path) const;

  // Called after every change of the list.
  std::function<void()> OnChange;

 private:
  void Changed();
  void CheckIndex(int index, int limit) const;
  std::vector<std::string> lines_;
  std::string line_break_ = "\r\n";
  bool trailing_line_break_ = true;
};

}  // namespace vcl
