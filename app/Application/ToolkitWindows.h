// The toolkit's windows as the program makes them: the drag-song-here window
// of a document without a song and the welcome window, with the product's
// addresses from ProductSettings and the application's file tests, opener
// and Open Recent menu.
//
// Main thread only. Each window controller made here is owned by whoever
// asked for it (the document, the application delegate).
#pragma once

#include "app/Application/OrvoApplication.h"

namespace orvo {

namespace toolkit {
struct DragSongHereServices;
}

// The drag-song-here window's services as the program fills them: the one
// table's tests and refusal, the application's opener, the support article.
std::shared_ptr<toolkit::DragSongHereServices> dragSongHereServices(const ProductSettings& settings);

// Fills options.documentServices.makeDragSongHereWindowController and
// options.controller.makeIntroWindowController.
void installToolkitWindowFactories(OrvoApplication::Options& options, const ProductSettings& settings);

} // namespace orvo
