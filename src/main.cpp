#include "core/startup/run_application.hpp"

int main(int argc, char** argv) { lumivare::app_main(argc, argv); }
