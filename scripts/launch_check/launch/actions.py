# Stand-in for launch.actions (Humble): DeclareLaunchArgument only.
from launch import Action, normalize_to_list_of_substitutions, perform_substitutions, Substitution


class DeclareLaunchArgument(Action):
    def __init__(self, name, *, default_value=None, description=None, choices=None, **kwargs):
        super().__init__(**kwargs)
        if not isinstance(name, str):
            raise TypeError('a launch argument name is text')
        if description is not None and not isinstance(description, str):
            raise TypeError('a launch argument description is text')
        self.name = name
        self.default_value = (None if default_value is None
                              else normalize_to_list_of_substitutions(default_value))
        if choices is not None:
            if len(choices) == 0:
                raise RuntimeError('Provided choices arg is empty. Use None to ignore the choice list.')
            if default_value is not None and not isinstance(default_value, (Substitution, list)):
                if default_value not in choices:
                    raise RuntimeError('Provided default_value "{}" is not in provided choices "{}".'
                                       .format(default_value, choices))
        self.choices = choices

    def execute(self, context):
        """As Humble does: the default when no value was given, then the choices."""
        if self.name not in context.launch_configurations:
            if self.default_value is None:
                raise RuntimeError('Required launch argument "{}" was not provided.'.format(self.name))
            context.launch_configurations[self.name] = perform_substitutions(context, self.default_value)
        if self.choices is not None and context.launch_configurations[self.name] not in self.choices:
            raise RuntimeError('Argument "{}" provided value "{}" is not valid. Valid options are: {}'
                               .format(self.name, context.launch_configurations[self.name], self.choices))
