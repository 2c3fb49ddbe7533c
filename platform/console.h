// The console key read of the program's prompts and questions, through the bound OS seam.
#pragma once

namespace ternavox {

// One key from the console without echo and without Enter; EOF when there is none to read.
int getch();

}  // namespace ternavox
