// How the sign-in example prints a step: the status name and the text the
// library gave back, with every token cut to its first characters.
#pragma once

#include <string>

namespace signin {

// The name of a TEVErrorCode; "HTTP <n>" for the statuses 401 to 599 that pass
// through as themselves.
std::string statusName(int status);

// `text` with the value of every JSON member or XML element whose name ends in
// "token" (any case), or is "jump", cut to its first characters.
std::string withTokensShortened(const std::string& text);

// Leaves out the empty elements of an XML document, which say nothing.
std::string withoutEmptyElements(const std::string& text);

// The step's title and status name, then its text shortened, or `note` when
// there is no text.
void printStep(int number, const std::string& title, int status, const std::string& text,
               const std::string& note = "");

}  // namespace signin
