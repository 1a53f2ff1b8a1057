#pragma once
// The environment variables this process sets for its own rendering (drawing the page without
// GL), and the environment every child gets instead of ours: the one the user started the
// application with. A child (the extractor, its trial run, a system tool, the web browser) must
// run as it would without us, so none of our rendering choices reach it.

#include <string>
#include <vector>

namespace nelm::processEnvironment {

// The names of the rendering variables this process set for itself: each is set only when the
// user has not set it, so a name the user set is not listed. The first call sets them (it blocks
// while it lists /dev/dri) and must come before gtk_init and before any other thread starts,
// since setenv is not safe beside other threads; every later call returns the same names at
// once. Any thread after the first call.
const std::vector<std::string>& ownVariables();

// The environment for a child, as "NAME=value" entries: this process's environment as it is now,
// without the variables ownVariables() set (nothing is taken out while it has not been called;
// calling this never sets anything). Any thread; never blocks.
std::vector<std::string> childEnvironment();

}  // namespace nelm::processEnvironment
