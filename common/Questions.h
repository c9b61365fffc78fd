#pragma once

#include <string>
#include <vector>

#include "common/Exception.h"

// Questions to the user of the calling thread's session. An interactive current console asks them;
// otherwise the question and its default answer are logged at INFO and the default is returned.
namespace Halvo::Common {

// question is a printf format filled with the arguments. defaultAnswer is a yes (non-zero) or no; it
// is an int because the parameter in front of the arguments must not be one that promotes.
bool askYesNo(const char* question, int defaultAnswer, ...) HVO_PRINTF_FORMAT(1, 3);

// The index of the chosen answer. The question is plain text. Raises Exception "Can't have less than
// three answers for this question : " followed by the question, and Exception "invalid default answer
// %d for this question : %s" when the default is no index of answers, before anything is asked.
int askChoice(const std::string& question, const std::vector<std::string>& answers, int defaultAnswer);

// A path; the file-type filter is passed on to the console. The question is plain text.
std::string askPath(const std::string& question, const std::string& defaultPath, const std::string& filter);

} // namespace Halvo::Common
