#!/usr/bin/env python3
"""Checks the layering of the build: run as `check_layering.py BUILD_DIR` after CMake configured it.

Reads every target, its sources, include directories and dependencies from CMake's file API
(asking for the code model and rerunning CMake when the build has none yet) and fails, listing each fault, when

- a source or header includes a header of the tree that belongs to no target;
- a source or header includes a header of a target that its own target does not link (directly
  or through other targets);
- a library depends on tools (tools/, bench/, examples/), on test code (tests, test fixtures,
  test data) or links code of the build tools (build_tools/; running one of its programs to write
  embedded data is what that layer is for).

A header-only (interface) library's headers are checked in every target that links it, since CMake
reports the dependencies of the targets that link it but not its own.

A header belongs to the target that lists it among its sources or compiles the .cc file of the
same name beside it. Includes are resolved as the compiler does: beside the includer, then along
its target's include directories; only headers inside the source or build tree are checked.
"""

import glob
import json
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIBRARY_TYPES = {'STATIC_LIBRARY', 'SHARED_LIBRARY', 'MODULE_LIBRARY', 'OBJECT_LIBRARY',
                 'INTERFACE_LIBRARY'}
TOOL_DIRS = ('tools/', 'bench/', 'examples/')
BUILD_TOOL_DIRS = ('build_tools/',)
TEST_FOLDER = 'testing'


def load_targets(build_dir):
    api = os.path.join(build_dir, '.cmake', 'api', 'v1')
    reply = os.path.join(api, 'reply')
    models = glob.glob(os.path.join(reply, 'codemodel-v2-*.json'))
    if not models:
        # CMake answers queries present when it starts, and again whenever the build reruns it.
        os.makedirs(os.path.join(api, 'query'), exist_ok=True)
        open(os.path.join(api, 'query', 'codemodel-v2'), 'w').close()
        subprocess.run(['cmake', build_dir], check=True, stdout=subprocess.DEVNULL)
        models = glob.glob(os.path.join(reply, 'codemodel-v2-*.json'))
    with open(max(models, key=os.path.getmtime)) as f:
        model = json.load(f)
    targets = []
    for entry in model['configurations'][0]['targets']:
        with open(os.path.join(reply, entry['jsonFile'])) as f:
            targets.append(json.load(f))
    return model['paths']['source'], targets


def main():
    build_dir = os.path.abspath(sys.argv[1])
    source_dir, targets = load_targets(build_dir)
    by_id = {t['id']: t for t in targets}
    by_name = {t['name']: t for t in targets}

    def absolute(path):
        return os.path.normpath(path if os.path.isabs(path) else os.path.join(source_dir, path))

    def relative(path):
        return os.path.relpath(path, source_dir)

    def in_tree(path):
        return path.startswith(source_dir + os.sep) or path.startswith(build_dir + os.sep)

    sources = {t['name']: [absolute(s['path']) for s in t.get('sources', [])] for t in targets}
    owner = {}
    for name, files in sources.items():
        for path in files:
            # CMake lists a custom command's rule under its first output's name.
            path = path[:-len('.rule')] if path.endswith('.rule') else path
            owner.setdefault(path, set()).add(name)
            stem, ext = os.path.splitext(path)
            if ext == '.cc' and os.path.exists(stem + '.h'):
                owner.setdefault(stem + '.h', set()).add(name)

    def in_dirs(name, dirs):
        return any(relative(p).startswith(dirs) for p in sources[name] if p.startswith(source_dir))

    def is_test_code(target):
        return (target.get('folder', {}).get('name') == TEST_FOLDER or
                any(p.endswith('_test.cc') or '/testing/' in p for p in sources[target['name']]))

    faults = set()
    # Every include of every source and header of every target.
    for target in targets:
        name = target['name']
        linked = {by_id[d['id']]['name'] for d in target.get('dependencies', [])} | {name}
        include_dirs = [source_dir, build_dir]
        for group in target.get('compileGroups', []):
            include_dirs += [absolute(i['path']) for i in group.get('includes', [])]
        if target['type'] == 'INTERFACE_LIBRARY':
            continue  # CMake reports no dependencies here: checked below, in each linker.
        files = set(sources[name]) | {h for h, names in owner.items() if name in names}
        for other in linked - {name}:
            if by_name[other]['type'] == 'INTERFACE_LIBRARY':
                files |= set(sources[other])
        for path in sorted(files):
            if not path.endswith(('.h', '.cc')) or not os.path.exists(path):
                continue
            with open(path, errors='replace') as f:
                text = f.read()
            for include in INCLUDE.findall(text):
                for directory in [os.path.dirname(path)] + include_dirs:
                    header = os.path.normpath(os.path.join(directory, include))
                    if os.path.exists(header) or header in owner:
                        break
                else:
                    continue
                if not in_tree(header):
                    continue
                owners = owner.get(header)
                if not owners:
                    faults.add(f'{relative(header)} (included by {relative(path)}) belongs to no '
                               "target: list it among its target's sources")
                elif not owners & linked:
                    faults.add(f'{name}: {relative(path)} includes "{include}" of '
                               f'{", ".join(sorted(owners))}, which {name} does not link')

    for target in targets:
        name = target['name']
        if target['type'] not in LIBRARY_TYPES or is_test_code(target):
            continue
        if in_dirs(name, TOOL_DIRS + BUILD_TOOL_DIRS):
            continue
        for dependency in target.get('dependencies', []):
            other = by_id[dependency['id']]
            if is_test_code(other):
                faults.add(f'library {name} depends on test code {other["name"]}')
            elif in_dirs(other['name'], TOOL_DIRS):
                faults.add(f'library {name} depends on tool {other["name"]}')
            elif in_dirs(other['name'], BUILD_TOOL_DIRS) and other['type'] in LIBRARY_TYPES:
                faults.add(f'library {name} links build-tool code {other["name"]}')

    for fault in sorted(faults):
        print(fault)
    if faults:
        print(f'{len(faults)} layering faults', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
