/*
 * Hands the arguments to runOrvo; its result becomes the exit status.
 */
#include "app/Application/OrvoApplication.h"

int main(int argc, char** argv) { return orvo::runOrvo(argc, argv); }
