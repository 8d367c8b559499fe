// orvo_desktop_file_types mime-types|extensions — prints what the one table
// of openable files (app/Document/OrvoFileTypes.h) says to the desktop: the
// MimeType value of the desktop entry ("audio/mpeg;…;"), or every openable
// extension on a line of its own. The build writes the desktop entry with
// the first; the install test checks the installed MIME database with the
// second.
#include "app/Document/OrvoFileTypes.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "mime-types") == 0) {
        for (const auto& type : orvo::orvoOpenableMimeTypes()) std::cout << type << ';';
        std::cout << '\n';
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "extensions") == 0) {
        for (const auto& extension : orvo::orvoOpenableFileExtensions()) std::cout << extension << '\n';
        return 0;
    }
    std::cerr << "usage: orvo_desktop_file_types mime-types|extensions\n";
    return 2;
}
