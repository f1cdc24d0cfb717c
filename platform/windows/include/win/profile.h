// KERNEL: initialisation files. WIN.INI (the Windows directory's WIN.INI) and private .INI files,
// read and written with Windows' rules:
// - Section and key names are compared without regard to case, after trimming their blanks; the
//   first section of a name and, within it, the first key of a name count.
// - Lines end at CR, LF or CR LF; a ^Z ends the file's text, and what follows it is never read.
// - Values are read with their surrounding blanks trimmed, then one matching pair of double or
//   single quotes around them removed ("yes" and 'yes' read as yes); lines starting with ';' and
//   lines without '=' are no entries. Text after a ';' belongs to the value.
// - A value is cut to the buffer's size less one and always zero-terminated; the result is the
//   number of characters copied. A missing key, section or file gives the default (NULL = "")
//   without its trailing blanks, cut the same way.
// - A write rewrites the whole file at once and keeps every other byte of it: the value of the
//   first matching key is replaced in place, a new key goes after the last non-blank line of its
//   section, a new section at the end of the text (after a blank line, before a ^Z), a missing
//   file is created; new lines end as the file's first line does. A NULL value deletes the key, a
//   NULL key the section (its header up to its last non-blank line). The result is FALSE when the
//   file could not be read or written; the file is then as it was.
// - Programs write the same files at once: a write holds the machine's lock on its shared files
//   from its read to its rename (see control::SystemSettings::with_file_lock), and fails when the
//   lock cannot be taken.
// A private file name without a drive or backslash names a file in the Windows directory; any
// other name is a DOS path, relative to the current drive and directory when it is not absolute.
#pragma once

#include "win/types.h"

namespace win {

// With a NULL key: the names of the section's keys, each zero-terminated, with one more zero after
// the last; with a NULL section also: the names of all sections. When the list does not fit, the
// last name is cut and the result is size - 2.
int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, int size);
BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value);

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, int size, LPCSTR file);
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

}  // namespace win
