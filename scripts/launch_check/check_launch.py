#!/usr/bin/python3
# Checks each package's launch files against the stand-ins for Humble's launch and launch_ros
# beside this file: the file compiles, generate_launch_description() builds with Humble's
# names and keywords, and, with the defaults and with every choice of every argument, each
# node that would start names a program its package builds and parameter files that exist and
# are meant for its node (top-level key the node's name, or "/**").
#   check_launch.py ROOT FILE...     (ROOT: the repository; FILE: <package>/launch/*.launch.py)
import importlib.util
import os
import re
import sys

import yaml

# No __pycache__ folders in the source tree.
sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from launch import LaunchContext, perform_substitutions  # noqa: E402  (the stand-ins)
from launch.actions import DeclareLaunchArgument  # noqa: E402
from launch_ros.actions import Node  # noqa: E402


def programs_of(root, package):
    """The programs a package's CMake file builds: add_executable targets and foreach lists."""
    text = open(os.path.join(root, package, 'CMakeLists.txt')).read()
    names = set(re.findall(r'add_executable\(\s*([A-Za-z0-9_]+)', text))
    for listed in re.findall(r'set\(programs ([^)]*)\)', text):
        names.update(listed.split())
    return names


def check_node(root, package, node, context):
    """Problems of one node that would start with these launch configurations."""
    problems = []
    where = '{} ({})'.format(package, ', '.join(
        '{}:={}'.format(k, v) for k, v in sorted(context.launch_configurations.items())))
    node_package = perform_substitutions(context, node.package)
    executable = perform_substitutions(context, node.executable)
    if executable not in programs_of(root, node_package):
        problems.append('{}: {} builds no program "{}"'.format(where, node_package, executable))
    name = perform_substitutions(context, node.name) if node.name else None
    if name is not None and not re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', name):
        problems.append('{}: "{}" is not a node name'.format(where, name))
    for entry in node.parameters:
        if isinstance(entry, dict):
            continue
        path = perform_substitutions(context, entry if isinstance(entry, list) else [entry])
        if not os.path.isfile(path):
            problems.append('{}: parameter file {} does not exist'.format(where, path))
            continue
        keys = set(yaml.safe_load(open(path)) or {})
        if name is not None and not keys & {name, '/' + name, '/**'}:
            problems.append('{}: {} holds no parameters for node "{}" (keys: {})'.format(
                where, os.path.relpath(path, root), name, ', '.join(sorted(keys))))
    return problems


def check_file(root, path):
    package = os.path.relpath(path, root).split(os.sep)[0]
    compile(open(path).read(), path, 'exec')  # a syntax error names the file and line
    spec = importlib.util.spec_from_file_location('launch_file', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    description = module.generate_launch_description()
    arguments = [e for e in description.entities if isinstance(e, DeclareLaunchArgument)]
    nodes = [e for e in description.entities if isinstance(e, Node)]
    # The defaults, then each choice of each argument that has choices.
    cases = [{}] + [{a.name: c} for a in arguments if a.choices for c in a.choices]
    problems, started = [], 0
    for given in cases:
        context = LaunchContext(given)
        for argument in arguments:
            argument.execute(context)
        for node in nodes:
            if node.condition is None or node.condition.evaluate(context):
                started += 1
                problems += check_node(root, package, node, context)
    return problems, len(cases), started


def main():
    root = os.path.abspath(sys.argv[1])
    os.environ['AXLEBUS_SOURCE_ROOT'] = root
    failed = False
    for path in sys.argv[2:]:
        try:
            problems, cases, started = check_file(root, path)
        except Exception as e:  # a compile error, a keyword Humble does not have, ...
            problems, cases, started = ['{}: {}: {}'.format(path, type(e).__name__, e)], 0, 0
        for problem in problems:
            print('launch check: ' + problem)
        failed = failed or bool(problems)
        print('launch check: {} {}: {} argument sets, {} nodes'.format(
            os.path.relpath(path, root), 'FAILED' if problems else 'ok', cases, started))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
