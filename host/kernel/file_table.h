// The kernel's files, in the parts that make them up:
//   handle_table.h  handles and the operations on them (openFile, readFile, ...);
//   file_entries.h  files the host made, which opens find by name first;
//   buffered_file.h one open file and its buffer;
//   file_watch.h    what a host learns of the handles opened under a name.
#pragma once

#include "host/kernel/buffered_file.h"
#include "host/kernel/file_entries.h"
#include "host/kernel/file_watch.h"
#include "host/kernel/handle_table.h"
