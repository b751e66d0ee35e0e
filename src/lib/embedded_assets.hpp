#pragma once
// The front end compressed into the program at build time (generated source).
#include <span>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace glimmerdash::embedded {

std::span<const shell::EmbeddedFile> files();
// "'sha256-…'" of every module script the pages load, for script-src.
std::vector<std::string> global_script_hashes();
// The folder the files were taken from (ui/dist, or the placeholder).
const char* source_folder();

}  // namespace glimmerdash::embedded
