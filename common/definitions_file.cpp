/*
 * Finds a definitions file by building an ordered list of candidate paths and taking the first
 * that exists and is not a directory. locateDefinitions returns the choice together with the whole
 * list, from which definitionsNote words its line.
 */
#include "common/definitions_file.h"

#include "common/format.h"

namespace kq {

namespace {

// `name` inside `dir`, with the separator the directory is written with.
std::string inside(std::string_view dir, std::string_view name) {
  // An empty directory gives the bare name. "C:\DEF" and "C:" get a backslash, "/etc/kq" a slash.
  std::string path(dir);
  if (!path.empty() && path.back() != '/' && path.back() != '\\')
    path += path.find('\\') != std::string::npos || (path.size() >= 2 && path[1] == ':') ? '\\' : '/';
  return path + std::string(name);
}

std::string_view fileName(std::string_view path) {
  const auto cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

DefinitionsFile locateDefinitions(Host& host, std::string_view besideProgram) {
  DefinitionsFile result;
  const std::string_view name = fileName(besideProgram);
  result.places.emplace_back(besideProgram);
  // An empty variable counts as unset; otherwise the bare name would be looked up in the current
  // directory.
  if (auto dir = host.env.get("KQ_DEF_DIR"); dir && !dir->empty())
    result.places.push_back(inside(*dir, name));
  if (!host.definitionsDir.empty()) result.places.push_back(inside(host.definitionsDir, name));
  for (const std::string& place : result.places) {
    const auto info = host.fs.stat(place);
    if (info && !info->directory) {
      result.path = place;
      result.found = true;
      return result;
    }
  }
  // The list is never empty here, as the path beside the program was added first.
  result.path = result.places.front();
  return result;
}

std::string definitionsNote(Host& host, std::string_view program, const DefinitionsFile& file) {
  // Shows the host's form of a path, or the path as given when it has none.
  auto shown = [&host](const std::string& place) { return host.fs.hostPath(place).value_or(place); };
  const std::string prog(program);
  if (file.found) return format("%s: definitions read from %s", prog.c_str(), shown(file.path).c_str());
  std::string places;
  for (const std::string& place : file.places) places += (places.empty() ? "" : ", ") + shown(place);
  return format("%s: no definitions file (looked for %s; KQ_DEF_DIR may name the directory "
                "that holds it)",
                prog.c_str(), places.c_str());
}

}  // namespace kq
