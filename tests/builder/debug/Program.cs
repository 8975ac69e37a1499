typedef _Bool bool;
typedef unsigned char byte;
typedef unsigned short ushort;
typedef unsigned int uint;
typedef unsigned long ulong;
typedef signed char sbyte;
typedef _Float16 half;
typedef unsigned __int128 UInt128;
struct Point { sbyte tag; int x; double y; };
int Point_Sum(struct Point *this, int k) {
  int total = this->x * k;
  return total + (int)this->y;
}
int trelk_locals(int seed) {
  bool v1 = 1;
  bool v2 = 1;
  bool v3 = 1;
  bool v4 = 1;
  byte v5 = 5;
  ushort v6 = 6;
  uint v7 = 7;
  ulong v8 = 8;
  sbyte v9 = -9;
  short v10 = -10;
  int v11 = -11;
  long v12 = -12;
  float v13 = 1.5f;
  double v14 = 2.25;
  half v16 = 0.5;
  byte *v17 = &v5;
  UInt128 v18 = 18;
  int arr[4] = {1, 2, 3, 4};
  struct Point p = {1, seed, 2.5};
#line 7 "Helpers.cs"
  int helper = Point_Sum(&p, arr[2]);
#line 36 "Program.cs"
  return helper + v11;
}
