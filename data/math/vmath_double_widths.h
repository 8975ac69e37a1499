/* Includes VM_DOUBLE_GENERIC, the name of a header written over the generic
 * double vector type DV (masks DM, names suffixed by DS()), once for each
 * double vector type: the doubles over the float lanes (vdf, suffix _df) and,
 * where the instruction set has double lanes, vdouble (suffix _d). */
#define DV vdf
#define DM vmaskdf
#define DS(name) name##_df
#include VM_DOUBLE_GENERIC
#undef DV
#undef DM
#undef DS
#if VM_LANES_D
#define DV vdouble
#define DM vmask
#define DS(name) name##_d
#include VM_DOUBLE_GENERIC
#undef DV
#undef DM
#undef DS
#endif
#undef VM_DOUBLE_GENERIC
