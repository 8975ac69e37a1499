"""The one table of the vector math library: functions, precisions, accuracy
classes and instruction sets. The exported names are derived from it."""

# Kinds: "1" one argument, "2" two arguments, "sincos" a pair of results,
# "ldexp" a value and 32-bit integer exponents, "ilogb" a 32-bit integer
# result (scalar names only).
# Per precision ("d", "f"): accuracy class -> implementation. The class ""
# means the name carries no accuracy suffix.
FUNCTIONS = [
    ("sin", "1", {"d": {"u10": "xsin_u10_d", "u35": "xsin_u35_d"},
                  "f": {"u10": "xsinf_u10", "u35": "xsinf_u35"}}),
    ("cos", "1", {"d": {"u10": "xcos_u10_d", "u35": "xcos_u35_d"},
                  "f": {"u10": "xcosf_u10", "u35": "xcosf_u35"}}),
    ("tan", "1", {"d": {"u10": "xtan_u10_d", "u35": "xtan_u35_d"},
                  "f": {"u10": "xtanf_u10", "u35": "xtanf_u35"}}),
    ("sincos", "sincos",
     {"d": {"u10": "xsincos_u10_d", "u35": "xsincos_u35_d"},
      "f": {"u10": "xsincosf_u10", "u35": "xsincosf_u35"}}),
    ("exp", "1", {"d": {"u10": "xexp_d"}, "f": {"u10": "xexpf"}}),
    ("exp2", "1", {"d": {"u10": "xexp2_d", "u35": "xexp2_u35_d"},
                   "f": {"u10": "xexp2f", "u35": "xexp2f_u35"}}),
    ("exp10", "1", {"d": {"u10": "xexp10_d", "u35": "xexp10_u35_d"},
                    "f": {"u10": "xexp10f", "u35": "xexp10f_u35"}}),
    ("log", "1", {"d": {"u10": "xlog_d", "u35": "xlog_d"},
                  "f": {"u10": "xlogf", "u35": "xlogf_u35"}}),
    ("log2", "1", {"d": {"u10": "xlog2_d", "u35": "xlog2_u35_d"},
                   "f": {"u10": "xlog2f", "u35": "xlog2f_u35"}}),
    ("log10", "1", {"d": {"u10": "xlog10_d"}, "f": {"u10": "xlog10f"}}),
    ("pow", "2", {"d": {"u10": "xpow_d"}, "f": {"u10": "xpowf"}}),
    ("fmod", "2", {"d": {"": "xfmod_d"}, "f": {"": "xfmodf"}}),
    ("ldexp", "ldexp", {"d": {"": "xldexp_d"}, "f": {"": "xldexpf"}}),
    ("fmax", "2", {"d": {"": "xfmax_d"}, "f": {"": "xfmaxf"}}),
    ("fmin", "2", {"d": {"": "xfmin_d"}, "f": {"": "xfminf"}}),
    ("fdim", "2", {"d": {"": "xfdim_d"}, "f": {"": "xfdimf"}}),
    ("fastsin", "1", {"f": {"u3500": "xfastsinf"}}),
    ("fastcos", "1", {"f": {"u3500": "xfastcosf"}}),
    ("fastpow", "2", {"f": {"u3500": "xfastpowf"}}),
    ("sqrt", "1", {"d": {"u05": "xsqrt_d"}, "f": {"u05": "xsqrtf"}}),
    ("cbrt", "1", {"d": {"u10": "xcbrt_d", "u35": "xcbrt_u35_d"},
                   "f": {"u10": "xcbrtf", "u35": "xcbrtf"}}),
    ("hypot", "2",
     {"d": {"u05": "xhypot_d", "u10": "xhypot_d", "u35": "xhypot_u35_d"},
      "f": {"u05": "xhypotf", "u10": "xhypotf", "u35": "xhypotf_u35"}}),
    ("atan", "1", {"d": {"u10": "xatan_u10_d", "u35": "xatan_u35_d"},
                   "f": {"u10": "xatanf_u10", "u35": "xatanf_u35"}}),
    ("atan2", "2", {"d": {"u10": "xatan2_u10_d", "u35": "xatan2_u35_d"},
                    "f": {"u10": "xatan2f_u10", "u35": "xatan2f_u35"}}),
    ("asin", "1", {"d": {"u10": "xasin_d", "u35": "xasin_u35_d"},
                   "f": {"u10": "xasinf", "u35": "xasinf_u35"}}),
    ("acos", "1", {"d": {"u10": "xacos_d", "u35": "xacos_u35_d"},
                   "f": {"u10": "xacosf", "u35": "xacosf_u35"}}),
    ("sinpi", "1", {"d": {"u05": "xsinpi_d", "u10": "xsinpi_d"},
                    "f": {"u05": "xsinpif", "u10": "xsinpif"}}),
    ("cospi", "1", {"d": {"u05": "xcospi_d", "u10": "xcospi_d"},
                    "f": {"u05": "xcospif", "u10": "xcospif"}}),
    ("erf", "1", {"d": {"u10": "xerf_d"}, "f": {"u10": "xerff"}}),
    ("erfc", "1", {"d": {"u15": "xerfc_d", "u35": "xerfc_d"},
                   "f": {"u15": "xerfcf", "u35": "xerfcf"}}),
    ("sinh", "1", {"d": {"u10": "xsinh_d", "u35": "xsinh_u35_d"},
                   "f": {"u10": "xsinhf", "u35": "xsinhf_u35"}}),
    ("cosh", "1", {"d": {"u10": "xcosh_d", "u35": "xcosh_u35_d"},
                   "f": {"u10": "xcoshf", "u35": "xcoshf_u35"}}),
    ("tanh", "1", {"d": {"u10": "xtanh_d", "u35": "xtanh_u35_d"},
                   "f": {"u10": "xtanhf", "u35": "xtanhf_u35"}}),
    ("asinh", "1", {"d": {"u10": "xasinh_d"}, "f": {"u10": "xasinhf"}}),
    ("acosh", "1", {"d": {"u10": "xacosh_d"}, "f": {"u10": "xacoshf"}}),
    ("atanh", "1", {"d": {"u10": "xatanh_d"}, "f": {"u10": "xatanhf"}}),
    ("expm1", "1", {"d": {"u10": "xexpm1_d"}, "f": {"u10": "xexpm1f"}}),
    ("log1p", "1", {"d": {"u10": "xlog1p_d"}, "f": {"u10": "xlog1pf"}}),
    ("lgamma", "1", {"d": {"u10": "xlgamma_d"}, "f": {"u10": "xlgammaf"}}),
    ("tgamma", "1", {"d": {"u10": "xtgamma_d"}, "f": {"u10": "xtgammaf"}}),
    ("frfrexp", "1", {"d": {"": "xfrfrexp_d"}, "f": {"": "xfrfrexpf"}}),
    ("ilogb", "ilogb", {"d": {"": "xilogb_d"}, "f": {"": "xilogbf"}}),
    ("nextafter", "2", {"d": {"": "xnextafter_d"},
                        "f": {"": "xnextafterf"}}),
]

# name: (architecture, clang flags, float lanes, double lanes, fused
# multiply-add, deterministic "cinz" forms, target features kept)
ISAS = {
    "purec": ("x86_64", [], 1, 1, False, True, ""),
    "sse2": ("x86_64", [], 4, 2, False, True, ""),
    "sse4": ("x86_64", ["-msse4.1"], 4, 2, False, True, "+sse4.1"),
    "avx": ("x86_64", ["-mavx"], 8, 4, False, True, "+avx"),
    "avx2": ("x86_64", ["-mavx2", "-mfma"], 8, 4, True, False, "+avx2,+fma"),
    "avx2128": ("x86_64", ["-mavx2", "-mfma"], 4, 2, True, False,
                "+avx2,+fma"),
    "neon": ("armv7", ["-mfpu=neon", "-mfloat-abi=hard"], 4, 0, False, True,
             "+neon"),
    "advsimd": ("aarch64", [], 4, 2, True, False, "+neon"),
    "advsimdnofma": ("aarch64", [], 4, 2, False, True, "+neon"),
}

TRIPLES = {
    "x86_64": "x86_64-unknown-linux-gnu",
    "armv7": "armv7a-unknown-linux-gnueabihf",
    "aarch64": "aarch64-unknown-linux-gnu",
}


def entries(isa):
    """(name, base, kind, precision, class, lanes, deterministic, impl) of
    every function the instruction set exports."""
    arch, flags, lf, ld, fma, det, keep = ISAS[isa]
    out = []
    for base, kind, precisions in FUNCTIONS:
        if kind == "ilogb" and isa != "purec":
            continue
        for prec, classes in precisions.items():
            lanes = ld if prec == "d" else lf
            if lanes == 0:
                continue
            fast = base.startswith("fast")
            for cls, impl in classes.items():
                acc = "_" + cls
                stem = f"{base}{prec}{lanes}{acc}{isa}"
                out.append((f"Sleef_{stem}", base, kind, prec, cls, lanes,
                            False, impl))
                if det and not fast:
                    out.append((f"Sleef_cinz_{stem}", base, kind, prec, cls,
                                lanes, True, impl))
                if isa == "purec":
                    # Scalar names without an instruction set.
                    tail = "_" + cls if cls else ""
                    plain = f"{base}{'f' if prec == 'f' else ''}{tail}"
                    out.append((f"Sleef_{plain}", base, kind, prec, cls, 1,
                                False, impl))
                    if not fast:
                        out.append((f"Sleef_cinz_{plain}", base, kind, prec,
                                    cls, 1, True, impl))
    return out
