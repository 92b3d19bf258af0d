#pragma once

#include <string>
#include <vector>

// The man page's generated parts, from the command-line reference's Markdown (docs/cli.md).
namespace manpage {

struct Status {
    int number = 0;
    std::string commands;  // as the table names them ("replay", "all")
    std::string meaning;
};

// Markdown's inline forms as roff: `code` bold, links as their text, dashes and backslashes escaped.
std::string Inline(const std::string& markdown);
// The rows of the table under "## Exit statuses", ordered by status.
std::vector<Status> ExitStatuses(const std::string& reference);
// The template with its placeholders filled; empty with error set when the reference lacks a part.
// The template's lines %SYNOPSIS%, %COMMANDS% and %EXIT_STATUS% are replaced.
std::string Fill(const std::string& page, const std::string& reference, std::string& error);

}  // namespace manpage
