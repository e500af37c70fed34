// Shell-style matching of names, for the names that a Windows shell hands
// over with their wildcards (see expand_wildcards in platform.h).
#pragma once

// A file's own name against a pattern of '*', '?' and "[...]", as a Unix
// shell matches it.
bool wildcard_match(const char* pattern, const char* name);
