# One drive monitor, beside the base that drives the wheels:
#   ros2 launch monitor monitor.launch.py                              # driver_monitor (Kinco)
#   ros2 launch monitor monitor.launch.py monitor:=monitor_hls
#   ros2 launch monitor monitor.launch.py monitor:=monitor_zhongling
#   ros2 launch monitor monitor.launch.py params_file:=/etc/axlebus/driver_monitor.yaml
# Each reads share/monitor/config/<monitor>.yaml, or "params_file"; driver_monitor reads its
# code table from "codes" (default: the sample table kinco_codes.yaml). The three name their
# node "monitor", so one runs at a time.
from launch import LaunchDescription
from launch.actions import DeclareLaunchArgument
from launch.conditions import LaunchConfigurationEquals
from launch.substitutions import LaunchConfiguration, PathJoinSubstitution
from launch_ros.actions import Node
from launch_ros.substitutions import FindPackageShare

MONITORS = ['driver_monitor', 'monitor_hls', 'monitor_zhongling']


def generate_launch_description():
    config = PathJoinSubstitution([FindPackageShare('monitor'), 'config'])
    params_file = LaunchConfiguration('params_file')
    entities = [
        DeclareLaunchArgument(
            'monitor', default_value='driver_monitor', choices=MONITORS,
            description='driver_monitor (Kinco), monitor_hls (HLS) or monitor_zhongling (ZL)'),
        DeclareLaunchArgument(
            'params_file',
            default_value=[PathJoinSubstitution([config, LaunchConfiguration('monitor')]), '.yaml'],
            description='parameter file of the monitor (default: config/<monitor>.yaml)'),
        DeclareLaunchArgument(
            'codes', default_value=PathJoinSubstitution([config, 'kinco_codes.yaml']),
            description='code table of driver_monitor (its "driver_conf_path")'),
    ]
    for program in MONITORS:
        parameters = [params_file]
        if program == 'driver_monitor':
            parameters.append({'driver_conf_path': LaunchConfiguration('codes')})
        entities.append(Node(
            package='monitor', executable=program, name='monitor',
            parameters=parameters, output='screen',
            condition=LaunchConfigurationEquals('monitor', program)))
    return LaunchDescription(entities)
