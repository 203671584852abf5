# diff_base with the parameter file of one make of drive:
#   ros2 launch diff_robot diff_base.launch.py make:=tiantai
#   ros2 launch diff_robot diff_base.launch.py params_file:=/etc/axlebus/zhongling.yaml
# "make" picks share/diff_robot/config/<make>.yaml; "params_file" names any other file and
# wins over "make".
from launch import LaunchDescription
from launch.actions import DeclareLaunchArgument
from launch.substitutions import LaunchConfiguration, PathJoinSubstitution
from launch_ros.actions import Node
from launch_ros.substitutions import FindPackageShare

MAKES = ['zhongling', 'tiantai', 'helishi', 'amps']


def generate_launch_description():
    make = LaunchConfiguration('make')
    params_file = LaunchConfiguration('params_file')
    return LaunchDescription([
        DeclareLaunchArgument(
            'make', default_value='zhongling', choices=MAKES,
            description='make of the drives: picks config/<make>.yaml of diff_robot'),
        DeclareLaunchArgument(
            'params_file',
            default_value=[
                PathJoinSubstitution([FindPackageShare('diff_robot'), 'config', make]), '.yaml'],
            description='parameter file of the base (default: the one of "make")'),
        Node(
            package='diff_robot', executable='diff_base', name='diff_robot',
            parameters=[params_file], output='screen'),
    ])
