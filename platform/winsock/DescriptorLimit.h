// The process's limit of open descriptors (every socket is one).
#pragma once

#include <cstddef>

// Raises the soft limit of open descriptors to the hard limit, so that many waiting
// connections do not exhaust it early. Returns the soft limit in force afterwards,
// or 0 when it cannot be read (nothing is changed then).
std::size_t RaiseDescriptorLimit();

// The soft limit of open descriptors, or 0 when it cannot be read.
std::size_t DescriptorLimit();
