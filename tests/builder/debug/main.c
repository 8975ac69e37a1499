int printf(const char *, ...);
int trelk_locals(int);
int main(void) {
  printf("%d\n", trelk_locals(3));
  return 0;
}
