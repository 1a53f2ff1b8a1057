/*
 * Turns the raw NELM_SIZE and NELM_URL values into a window size and the root component's initial
 * properties.
 */
#include "Platform/LaunchEnvironment.h"

#include <glib.h>

#include <cstdio>

namespace nelm {

ContentSize contentSizeFromSetting(const char* value) {
  if (!value) return kDefaultContentSize;
  int width = 0;
  int height = 0;
  // For example "800x600px" gives 800 x 600, while "0x600" or "800" gives the default.
  if (std::sscanf(value, "%dx%d", &width, &height) == 2 && width > 0 && height > 0) return {width, height};
  return kDefaultContentSize;
}

Value initialPropertiesFromSetting(const char* value) {
  Value properties = Value::object();
  if (value && g_utf8_validate(value, -1, nullptr)) properties["initialUrl"] = value;
  return properties;
}

}  // namespace nelm
