#pragma once
// kqextract MODE TYPE ARCHIVE
//
// Unpacks an archive received from outside into the current directory,
// taking only what MODE allows and never replacing a file. Every word may
// come in any case (the mail definitions file reaches the wrappers
// upper-cased).
//
//   MODE     FILES: every regular file, for uploads; one stored with
//            directories comes out under the last part of its name.
//            PACKETS: only regular files named like a packet (eight letters,
//            digits or underscores and ".PKT"), for mail bundles.
//   TYPE     ZIP, ARC, LZH, ZOO, or AUTO (by the archive's first bytes).
//   ARCHIVE  the archive's path.
//
// Every entry's name, type and size are looked at before anything is
// written (ZOO excepted: zoo unpacks into the working directory first).
// An entry the mode does not take (a link, a directory, a device, an
// absolute name, one with a directory or "..", or a name the mode does not
// allow) is left out with one line on standard error. The rest is unpacked
// into a fresh working directory beside, then moved into the current
// directory, flat: under its own name, or when that name is taken in any
// case, under a free name of eight hex digits with the same extension.
// All or nothing: when anything fails, nothing is left behind.
//
// Exit status: 0 when at least one entry was placed; 2 usage or an
// unreadable archive; 3 no working directory; 4 the archiver (nomarch, zoo) is
// not installed; 5 unknown type; 6 an entry cannot be placed (no room, a
// write error); 7 nothing to take; 8 a damaged archive; a failing nomarch or
// zoo gives its own status.
//
// Another mode is one more filter in modes.cpp.
#include <string>
#include <vector>

namespace kq::unpack {

int run(const std::vector<std::string>& args);

}  // namespace kq::unpack
