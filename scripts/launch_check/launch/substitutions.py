# Stand-in for launch.substitutions (Humble): LaunchConfiguration, PathJoinSubstitution.
import os

from launch import normalize_to_list_of_substitutions, perform_substitutions, Substitution


class LaunchConfiguration(Substitution):
    def __init__(self, variable_name, *, default=None):
        self.variable_name = normalize_to_list_of_substitutions(variable_name)
        self.default = None if default is None else normalize_to_list_of_substitutions(default)

    def perform(self, context):
        name = perform_substitutions(context, self.variable_name)
        if name in context.launch_configurations:
            return context.launch_configurations[name]
        if self.default is None:
            raise RuntimeError("launch configuration '{}' does not exist".format(name))
        return perform_substitutions(context, self.default)


class PathJoinSubstitution(Substitution):
    # Humble's takes one str or Substitution per path component; a list as a component
    # (["name", ".yaml"]) is refused, as normalize_to_list_of_substitutions refuses it there.
    def __init__(self, substitutions):
        self.substitutions = normalize_to_list_of_substitutions(substitutions)

    def perform(self, context):
        return os.path.join(*[s.perform(context) for s in self.substitutions])
