// The QuorinNote program.
#include "desktop/app/allocator_tuning.hpp"
#include "desktop/app/app_startup.hpp"

// Calls keep_freed_memory_for_reuse before run, whose result becomes the exit status.
int main(int argc, char** argv) {
  quorin::desktop::keep_freed_memory_for_reuse();
  return quorin::desktop::run(argc, argv);
}
