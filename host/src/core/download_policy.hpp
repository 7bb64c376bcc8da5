// What the host makes of a download the page starts: the file name it
// proposes in the save dialog, and the host's own English words for what
// the user hears about it when the page cannot say it in its language.
#pragma once

#include <string>

#include "core/bridge.hpp"

namespace tarnel {

// The file name the page suggested, without any folder: the page does not
// choose where a download goes.
std::string download_file_name(const std::string& suggested);

// The English text of "host.download_saved" ({path}) or, for any other key,
// "host.download_failed" ({name}, {error}), with each {slot} replaced once
// by its string in `vars`: a value that holds a {slot} itself stays as it is.
std::string download_message(const std::string& key, const json& vars);

}  // namespace tarnel
