// The carrier of the test programs' precompiled header: every test executable
// reuses the header compiled for this one (see orvo_add_test), so the test
// framework and the common standard headers are parsed once per build.
int main() { return 0; }
