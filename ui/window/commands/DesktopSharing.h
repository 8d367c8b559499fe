// The desktop's ways to share a saved document: show it in the file manager
// and copy its path. Both take the items of the share menu (the package's
// path first). Main thread only.
#pragma once

#include "ui/window/commands/WindowCommandRoles.h"

#include <memory>
#include <vector>

namespace orvo {

std::vector<std::shared_ptr<DocumentSharingService>> desktopSharingServices();

} // namespace orvo
