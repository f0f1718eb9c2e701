// The QuorinNote program.
#include "desktop/app/app_startup.hpp"

int main(int argc, char** argv) {
  return quorin::desktop::run(argc, argv);
}
