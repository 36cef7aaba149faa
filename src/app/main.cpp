// Fetchwell's entry point. Every message box waits for the user here: the
// program that answers boxes from its environment is a test build only
// (tests/app/answering_main.cpp).
#include "app/fetchwell_main.h"

int main(int argc, char** argv) { return fw::RunFetchwell(argc, argv); }
