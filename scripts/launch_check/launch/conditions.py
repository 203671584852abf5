# Stand-in for launch.conditions (Humble): LaunchConfigurationEquals (deprecated only later,
# in launch 1.1, for EqualsSubstitution, which Humble does not have).
from launch import Condition, normalize_to_list_of_substitutions, perform_substitutions


class LaunchConfigurationEquals(Condition):
    def __init__(self, launch_configuration_name, expected_value):
        if not isinstance(launch_configuration_name, str):
            raise TypeError('launch_configuration_name is text')
        self.name = launch_configuration_name
        self.expected = (None if expected_value is None
                         else normalize_to_list_of_substitutions(expected_value))

    def evaluate(self, context):
        if self.expected is None:
            return self.name not in context.launch_configurations
        return context.launch_configurations.get(self.name) == perform_substitutions(context, self.expected)
