// The floor of the cost-per-run benchmark: a program that does nothing,
// linked against the same shared libraries as kmx-ras, so that its run time
// is the process start-up and dynamic loading that every command pays.
int main() { return 0; }
