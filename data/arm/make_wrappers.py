#!/usr/bin/env python3
"""Writes C wrappers around the function-form intrinsics of clang's Arm headers.

The input is the preprocessed text of the headers (clang -E, with line
markers) for one target.  Every `static __inline__` function definition found
there is an intrinsic in function form; macros are gone after preprocessing
and are not wrapped.  Each group selects the intrinsics of one header whose
`target("...")` attribute is exactly the group's feature set, and the
wrappers of a group are spread over the requested number of C files:

    <out-dir>/<image>_<group>_<k>.c     k = 0 .. chunks-1

A wrapper is an external function named prefix + intrinsic name that carries
the intrinsic's target attribute and calls it.  A manifest lists what was
found, what was wrapped and what was left out.

Standard library only.
"""

import argparse
import os
import re
import sys

LINE_MARKER = re.compile(r'^# \d+ "([^"]*)"')
# One level of nested parentheses covers __attribute__((target("...")).
ATTRIBUTE = re.compile(r'__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)')
TARGET = re.compile(r'\btarget\("([^"]*)"\)')
SIGNATURE = re.compile(
    r'^(?P<ret>.*?)\s*\b(?P<name>[A-Za-z_]\w*)\s*\((?P<params>[^()]*)\)$')
PARAMETER = re.compile(r'^(?P<type>.*?)\s*\b[A-Za-z_]\w*$')


class Definition:
    def __init__(self, header, name, ret, params, target):
        self.header = header
        self.name = name
        self.ret = ret
        self.params = params
        self.target = target

    def features(self):
        return frozenset(f for f in self.target.split(',') if f)


def parse_definition(header, text):
    """Parses the text of a definition from 'static __inline__' up to '{'."""
    targets = []
    for attribute in ATTRIBUTE.findall(text):
        targets += TARGET.findall(attribute)
    rest = ATTRIBUTE.sub(' ', text)
    rest = re.sub(r'\b(static|__inline__|inline)\b', ' ', rest)
    rest = ' '.join(rest.split())
    match = SIGNATURE.match(rest)
    if not match:
        sys.exit('cannot parse the definition: ' + text)
    params = []
    param_text = match.group('params').strip()
    if param_text not in ('', 'void'):
        for param in param_text.split(','):
            typed = PARAMETER.match(param.strip())
            if not typed or not typed.group('type'):
                sys.exit('cannot parse the parameter "%s" of %s' %
                         (param, match.group('name')))
            params.append(typed.group('type'))
    return Definition(header, match.group('name'), match.group('ret'),
                      params, ','.join(targets))


def read_definitions(path):
    """Yields every inline function definition of a preprocessed file."""
    header = None
    pending = None
    with open(path) as source:
        for line in source:
            marker = LINE_MARKER.match(line)
            if marker:
                header = os.path.basename(marker.group(1))
                continue
            if pending is None:
                if not line.startswith('static __inline__'):
                    continue
                pending = (header, [])
            pending[1].append(line.strip())
            text = ' '.join(pending[1])
            if '{' in text:
                yield parse_definition(pending[0], text.split('{', 1)[0])
                pending = None


def is_intrinsic(definition):
    # The internal helpers of arm_neon.h (__noswap_* and the like) start
    # with two underscores; the ACLE names of arm_acle.h all do.
    return definition.header != 'arm_neon.h' or \
        not definition.name.startswith('__')


def wrapper_text(prefix, definition):
    args = ['a%d' % i for i in range(len(definition.params))]
    params = ', '.join('%s %s' % (t, a)
                       for t, a in zip(definition.params, args)) or 'void'
    call = '%s(%s)' % (definition.name, ', '.join(args))
    body = call if definition.ret == 'void' else 'return ' + call
    attribute = ''
    if definition.target:
        attribute = '__attribute__((target("%s"))) ' % definition.target
    return '%s%s %s%s(%s) {\n  %s;\n}\n' % (attribute, definition.ret, prefix,
                                           definition.name, params, body)


def write(path, text):
    with open(path, 'w') as out:
        out.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--image', required=True)
    parser.add_argument('--prefix', required=True)
    parser.add_argument('--out-dir', required=True)
    parser.add_argument('--group', nargs=4, action='append', required=True,
                        metavar=('NAME', 'CHUNKS', 'HEADER', 'TARGET'),
                        help='wrap the intrinsics of HEADER whose target '
                        'attribute is TARGET into CHUNKS files')
    parser.add_argument('preprocessed', nargs='+')
    options = parser.parse_args()

    definitions = []
    seen = set()
    for path in options.preprocessed:
        for definition in read_definitions(path):
            if definition.name in seen:
                sys.exit('%s is defined twice' % definition.name)
            seen.add(definition.name)
            definitions.append(definition)
    intrinsics = [d for d in definitions if is_intrinsic(d)]

    groups = []
    for name, chunks, header, target in options.group:
        selected = [d for d in intrinsics if d.header == header and
                    d.features() == frozenset(target.split(','))]
        groups.append((name, int(chunks), header, target, selected))

    wrapped = {d.name for g in groups for d in g[4]}
    manifest = ['# %s: wrappers around function-form Arm intrinsics' %
                options.image,
                'definitions %d' % len(definitions),
                'intrinsics %d' % len(intrinsics),
                'wrapped %d' % len(wrapped)]
    for name, chunks, header, target, selected in groups:
        manifest.append('group %s %s %s %d' % (name, header, target,
                                               len(selected)))
    left_out = {}
    for definition in intrinsics:
        if definition.name not in wrapped:
            key = (definition.header, definition.target or '-')
            left_out[key] = left_out.get(key, 0) + 1
    for (header, target), count in sorted(left_out.items()):
        manifest.append('skipped %s %s %d' % (header, target, count))

    for name, chunks, header, target, selected in groups:
        per_chunk = -(-len(selected) // chunks)
        for k in range(chunks):
            part = selected[k * per_chunk:(k + 1) * per_chunk]
            text = ['/* Generated by make_wrappers.py; do not edit. */',
                    '#include <%s>' % header, '']
            for definition in part:
                text.append(wrapper_text(options.prefix, definition))
                manifest.append('wrapper %s%s %s' % (
                    options.prefix, definition.name, definition.target))
            path = os.path.join(options.out_dir,
                                '%s_%s_%d.c' % (options.image, name, k))
            write(path, '\n'.join(text))
    write(os.path.join(options.out_dir, options.image + '.manifest'),
          '\n'.join(manifest) + '\n')


if __name__ == '__main__':
    main()
