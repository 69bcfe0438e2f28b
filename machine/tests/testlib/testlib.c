/* Loaded by the library tests under a Windows name. */
int TestLibAnswer(void) {
    return 42;
}
int TestLibAdd(int a, int b) {
    return a + b;
}
