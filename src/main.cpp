/*
 * Passes the command line to app_main; falling off the end gives exit status 0.
 */
#include "app/run_application.hpp"

int main(int argc, char** argv) { lumivare::app_main(argc, argv); }
