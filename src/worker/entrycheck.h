#pragma once

#include "catalogue.h"
#include "runfailure.h"
#include "sticklimits.h"

// Checks the files of the chosen entry before anything on the stick is looked at or written:
// it must list at least one file, and every file must be storable in the target folder under a name
// of its own that the stick's file system accepts (on FAT, exFAT and NTFS no name Windows refuses),
// no file may be larger than one file of that file system holds (where the catalogue gives its
// size), and its checksum attributes must be readable. Returns the failure that ends the run, or
// none when the entry can be made. Pure.
RunFailure entryProblem(const FileMap &files, const StickFileSystem &fs = {});

// Where the catalogue is signed, every file of the chosen entry must carry its sha256 and size,
// or the signature would not cover it. Returns the failure that ends the run, or none. Pure.
RunFailure uncheckedFileProblem(const FileMap &files);
