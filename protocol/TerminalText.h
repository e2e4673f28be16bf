// The finger reply's bytes as the terminal shows them.
#pragma once

#include <QString>

#include <string>

// Bytes from the network as the terminal shows them: decoded with the locale's encoding,
// CR LF or LF a line break, a tab kept, every other control character shown as its symbol
// (nothing is interpreted).
QString TerminalText(const std::string& bytes);
