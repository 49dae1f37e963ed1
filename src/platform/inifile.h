// Profile (INI) files: sections of key=value lines. Reading a missing file or key gives the default;
// writing keeps every other line of the file as it was.
#pragma once
#include <string>

namespace plat {

std::string getprofile(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& def = "");
bool writeprofile(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value);

}  // namespace plat
