#pragma once
// The per-user data folder `appDataDir`: $XDG_DATA_HOME/Nelm, else $HOME/.local/share/Nelm.
// Worked out afresh on every call (tests change XDG_DATA_HOME); creates nothing.

#include <string>

namespace nelm {

std::string appDataDir();
// $XDG_CONFIG_HOME, else $HOME/.config; worked out afresh, creates nothing.
std::string userConfigDir();

}  // namespace nelm
