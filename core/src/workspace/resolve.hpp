#pragma once
// Confining a path that an agent or the front-end gives to a working
// directory. Every refusal is a Config error naming the path as given.
#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace trelvin::workspace {

// The root joined with the lexically cleaned relative path (links are not
// resolved in the result, so the caller opens exactly that path), or one of:
//   "path is outside the working directory: {}"   absolute, not under root
//   "unreadable path: {}"                          the rest is not UTF-8
//   "path escapes the working directory: {}"       ".." above the root, or an
//                                                  existing part (or a dangling
//                                                  link) leading out of it
// A path that does not exist yet is accepted when its deepest existing part
// lies inside. Existing parts are resolved beneath the root's descriptor, so
// an absolute link is refused even when it points back inside the root.
Result<std::filesystem::path> resolve_in_workspace(const std::filesystem::path& root, std::string_view path);

// The cleaned path of `path` relative to `root` as resolve_in_workspace
// accepts it ("" for the root itself), for opening beneath the root's
// descriptor; the same refusals.
Result<std::string> relative_in_workspace(const std::filesystem::path& root, std::string_view path);

// Whether `path` equals `base` or lies below it, compared component by
// component on lexically cleaned absolute forms ("/rx" is not under "/r").
bool lies_under(std::string_view path, std::string_view base);

// Whether two paths name one folder: each taken as its real path where it
// exists (git prints real paths, a tab may hold a link), then compared as
// lies_under compares, so a trailing separator or "." changes nothing.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `folder` is `root` or lies below it once both are taken as their
// real paths where they exist: ".." and links cannot lead out unseen.
bool folder_within(const std::filesystem::path& folder, const std::filesystem::path& root);

}  // namespace trelvin::workspace
