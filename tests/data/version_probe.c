/* Does nothing: it exists to carry the version note that the build links into it. */
int main(void) { return 0; }
